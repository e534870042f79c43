#include "platform/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <cstdio>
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
// holds it for as long as it shows it.
bool isHeldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED
           || error == ERROR_UNABLE_TO_REMOVE_REPLACED;
}

MoveOutcome outcomeOf(DWORD error) { return isHeldByAnother(error) ? MoveOutcome::Busy : MoveOutcome::Failed; }

} // namespace

bool heldByAnotherProgram(const QString& path)
{
    const QString name = QDir::toNativeSeparators(path);
    const HANDLE file = CreateFileW(reinterpret_cast<const wchar_t*>(name.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        CloseHandle(file);
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

MoveOutcome moveOver(const QString& from, const QString& to)
{
    const QString source = QDir::toNativeSeparators(from);
    const QString target = QDir::toNativeSeparators(to);
    const auto* sourceName = reinterpret_cast<const wchar_t*>(source.utf16());
    const auto* targetName = reinterpret_cast<const wchar_t*>(target.utf16());
    constexpr DWORD kMoveFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (GetFileAttributesW(targetName) == INVALID_FILE_ATTRIBUTES)
        return MoveFileExW(sourceName, targetName, kMoveFlags) ? MoveOutcome::Moved : outcomeOf(GetLastError());

    if (ReplaceFileW(targetName, sourceName, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr))
        return MoveOutcome::Moved;
    const DWORD error = GetLastError();
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The old file has already left its name; the complete new one takes the name.
        return MoveFileExW(sourceName, targetName, kMoveFlags) ? MoveOutcome::Moved : outcomeOf(GetLastError());
    }
    return outcomeOf(error);
}

#else

bool heldByAnotherProgram(const QString&) { return false; }

MoveOutcome moveOver(const QString& from, const QString& to)
{
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? MoveOutcome::Moved
                                                                                                    : MoveOutcome::Failed;
}

#endif

} // namespace platform
