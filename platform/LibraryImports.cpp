#include "platform/LibraryImports.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <utility>
#include <vector>

namespace platform {

namespace {

// The libraries beside it, theirs and theirs in turn: the vendor's, its USB helper, that one's runtime.
constexpr int kDeepest = 3;

// Which file a path names, whatever its spelling (`./a.dll`, `a.dll.`, a short name, a link):
// the file system's own number for it. Empty where no file is.
QString fileIdentity(const QString& path)
{
#if defined(_WIN32)
    HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!known)
        return {};
    return QStringLiteral("%1:%2:%3").arg(info.dwVolumeSerialNumber).arg(info.nFileIndexHigh).arg(info.nFileIndexLow);
#else
    struct stat status{};
    if (stat(QFile::encodeName(path).constData(), &status) != 0)
        return {};
    return QStringLiteral("%1:%2").arg(status.st_dev).arg(status.st_ino);
#endif
}

} // namespace

ImportProblem importProblemOf(const QString& library, const PeHeaders& headers, const ImportSearch& search)
{
    const QString folder = QFileInfo(library).absolutePath() + QLatin1Char('/');
    const QString systemFolder = search.systemFolder.isEmpty() ? QString() : search.systemFolder + QLatin1Char('/');
    // A name stands for the same file whoever imports it: each is looked for once (Windows' names
    // differ in case alone). Many names can stand for one file, which is read once.
    QSet<QString> lookedFor{QFileInfo(library).fileName().toLower()};
    QSet<QString> read{fileIdentity(library)};
    // Level by level, so that a file is read where it is nearest the library.
    std::vector<PeHeaders> level{headers};
    for (int depth = 0; depth < kDeepest && !level.empty(); ++depth) {
        std::vector<PeHeaders> next;
        for (const PeHeaders& importing : level) {
            for (const QString& name : importing.imports) {
                if (lookedFor.contains(name.toLower()))
                    continue;
                lookedFor.insert(name.toLower());
                if (search.takenElsewhere(name))
                    continue;
                QString identity = fileIdentity(folder + name);
                const bool beside = !identity.isEmpty();
                const QString path = beside ? folder + name : systemFolder + name;
                if (!beside && !systemFolder.isEmpty())
                    identity = fileIdentity(path);
                if (identity.isEmpty()) {
                    if (!search.foundElsewhere(name))
                        return {ImportProblem::Missing, name, {}, false};
                    continue;
                }
                if (read.contains(identity))
                    continue;
                read.insert(identity);
                PeHeaders imported = search.read(path);
                if (!imported.valid || imported.machine != search.machine)
                    return {ImportProblem::Damaged, name, path, beside};
                if (beside) // the system's own are the system's to mend
                    next.push_back(std::move(imported));
            }
        }
        level = std::move(next);
    }
    return {};
}

} // namespace platform
