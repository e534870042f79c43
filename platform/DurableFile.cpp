#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace platform {

bool syncToDisk(QFileDevice& file)
{
    if (!file.flush())
        return false;
#if defined(_WIN32)
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
#else
    return ::fsync(file.handle()) == 0;
#endif
}

#if defined(_WIN32)

// Antivirus, backup and sync programs open a file just written for a moment; a spreadsheet
// holds it for as long as it shows it.
bool refusalIsHold(unsigned long error, const QString& path)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return true;
    if (error != ERROR_ACCESS_DENIED)
        return false;
    const QString name = QDir::toNativeSeparators(path);
    const DWORD attributes = GetFileAttributesW(reinterpret_cast<const wchar_t*>(name.utf16()));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
}

namespace {

QString systemMessage(DWORD error)
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                   0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    const QString message = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("erro %1").arg(error);
    LocalFree(text);
    return message;
}

} // namespace

ReadOutcome readWholeFile(const QString& path, QByteArray& bytes, QString* error)
{
    const QString name = QDir::toNativeSeparators(path);
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    const auto failed = [&](DWORD code) {
        if (error)
            *error = systemMessage(code);
        return refusalIsHold(code, path) ? ReadOutcome::Busy : ReadOutcome::Failed;
    };
    if (file == INVALID_HANDLE_VALUE)
        return failed(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart > 0x7FFFFFFF) {
        const DWORD code = GetLastError();
        CloseHandle(file);
        return failed(code);
    }
    bytes.resize(qsizetype(size.QuadPart));
    DWORD read = 0;
    const bool whole = ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr) && read == DWORD(bytes.size());
    const DWORD code = GetLastError();
    CloseHandle(file);
    return whole ? ReadOutcome::Read : failed(code);
}

bool heldByAnotherProgram(const QString& path)
{
    const QString name = QDir::toNativeSeparators(path);
    // A spreadsheet lets others read what it shows and no one write it; a scanner may let no one
    // in; a program that shares all but deletion keeps the file from being replaced.
    for (const DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE), DWORD(DELETE)}) {
        const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), access,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            continue;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
            return true;
    }
    return false;
}

bool syncFolderOf(const QString&) { return true; } // moves are written through; a removal needs no more

MoveOutcome moveOver(const QString& from, const QString& to)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    const auto* sourceName = reinterpret_cast<const wchar_t*>(source.utf16());
    const auto* targetName = reinterpret_cast<const wchar_t*>(target.utf16());
    // One step, on the disk when it returns: ReplaceFileW moves the old file aside and then the new
    // one in, and a power cut or a failure between the two leaves no file of the name. The old
    // file's attributes (hidden, archive, not indexed) go to the new one first.
    const DWORD attributes = GetFileAttributesW(targetName);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // Windows refuses to move over a read-only file or one that another program holds; Wine
        // does not, so both are asked first.
        if (attributes & FILE_ATTRIBUTE_READONLY)
            return MoveOutcome::Failed;
        if (heldByAnotherProgram(to))
            return MoveOutcome::Busy;
        SetFileAttributesW(sourceName, attributes);
    }
    if (MoveFileExW(sourceName, targetName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return MoveOutcome::Moved;
    return refusalIsHold(GetLastError(), to) ? MoveOutcome::Busy : MoveOutcome::Failed;
}

#else

bool heldByAnotherProgram(const QString&) { return false; }

ReadOutcome readWholeFile(const QString& path, QByteArray& bytes, QString* error)
{
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        bytes = file.readAll();
        if (file.error() == QFileDevice::NoError)
            return ReadOutcome::Read;
    }
    if (error)
        *error = file.errorString();
    return ReadOutcome::Failed; // no program holds a file against others here
}

MoveOutcome moveOver(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        return MoveOutcome::Failed;
    return syncFolderOf(to) ? MoveOutcome::Moved : MoveOutcome::Failed;
}

bool syncFolderOf(const QString& path)
{
    // A rename or a removal is on the disk only once its folder is.
    const int folder = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    const bool synced = ::fsync(folder) == 0
                        // A file system that cannot sync a folder at all has nothing more to do.
                        || errno == EINVAL || errno == EOPNOTSUPP;
    ::close(folder);
    return synced;
}

#endif

} // namespace platform
