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

namespace {

// Antivirus, backup and sync programs open a file just written for a moment; a spreadsheet
// holds it for as long as it shows it. A move over a file that is open without delete sharing
// is refused as access denied, which is also the answer for a file whose permissions forbid it:
// only a look at the file tells the two apart.
MoveOutcome outcomeOf(DWORD error, const QString& target)
{
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION)
        return MoveOutcome::Busy;
    if (error == ERROR_ACCESS_DENIED && heldByAnotherProgram(target))
        return MoveOutcome::Busy;
    return MoveOutcome::Failed;
}

} // namespace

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
    return MoveFileExW(sourceName, targetName, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? MoveOutcome::Moved
                                                                                                      : outcomeOf(GetLastError(), to);
}

#else

bool heldByAnotherProgram(const QString&) { return false; }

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
