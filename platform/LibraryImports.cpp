#include "platform/LibraryImports.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <utility>
#include <vector>

namespace platform {

namespace {

// The libraries beside it, theirs and theirs in turn: the vendor's, its USB helper, that one's runtime.
constexpr int kDeepest = 3;

// Windows' names of files differ in case alone.
QString keyOf(const QString& path) { return QDir::cleanPath(QFileInfo(path).absoluteFilePath()).toLower(); }

} // namespace

ImportProblem importProblemOf(const QString& library, const PeHeaders& headers, const ImportSearch& search)
{
    const QString folder = QFileInfo(library).absolutePath() + QLatin1Char('/');
    const QString systemFolder = search.systemFolder.isEmpty() ? QString() : search.systemFolder + QLatin1Char('/');
    QSet<QString> visited{keyOf(library)};
    // Level by level, so that a file is read where it is nearest the library.
    std::vector<PeHeaders> level{headers};
    for (int depth = 0; depth < kDeepest && !level.empty(); ++depth) {
        std::vector<PeHeaders> next;
        for (const PeHeaders& importing : level) {
            for (const QString& name : importing.imports) {
                if (search.takenElsewhere(name))
                    continue;
                const bool beside = QFileInfo::exists(folder + name);
                const QString path = beside ? folder + name : systemFolder + name;
                if (!beside && (systemFolder.isEmpty() || !QFileInfo::exists(path))) {
                    if (!search.foundElsewhere(name))
                        return {ImportProblem::Missing, name, {}, false};
                    continue;
                }
                if (visited.contains(keyOf(path)))
                    continue;
                visited.insert(keyOf(path));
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
