#pragma once

#include <QByteArray>

class QFileDevice;
class QString;

namespace platform {

// Flushes Qt's buffer and then the system's, so that what was written is on the disk.
bool syncToDisk(QFileDevice& file);

enum class MoveOutcome {
    Moved,
    Busy,   // another program holds the target open without sharing it: worth trying again
    Failed, // anything else: both files are as they were, or the move is not known to be on the disk
};

// Whether another program holds the file without sharing it for reading, writing or replacing, as a
// spreadsheet or a virus scanner may for a while. Never so where the system has no such holds.
bool heldByAnotherProgram(const QString& path);

enum class ReadOutcome {
    Read,
    Busy,   // another program holds the file: worth trying again
    Failed, // anything else
};

// Reads the whole file; the system's words for a failure go to `error`, when given.
ReadOutcome readWholeFile(const QString& path, QByteArray& bytes, QString* error = nullptr);

#if defined(_WIN32)
// Whether the system's refusal to open or replace a file is another program's hold: a sharing or
// lock violation, or access denied on a file that is neither read-only nor a folder (Windows
// refuses so a move over a file open without delete sharing). Told from the answer and the file's
// attributes, not from a later look for the hold, which may have ended by then.
bool refusalIsHold(unsigned long error, const QString& path);
#endif

// Puts the complete file `from` in the place of `to` in one step, on the same volume, and on
// the disk when it returns. The new file brings its own permissions; on Windows it takes the
// old file's attributes.
MoveOutcome moveOver(const QString& from, const QString& to);

// Puts the folder's entries (a file renamed or removed in it) on the disk; false when the system
// reports that it could not.
bool syncFolderOf(const QString& path);

} // namespace platform
