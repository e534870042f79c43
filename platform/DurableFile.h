#pragma once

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

// Puts the complete file `from` in the place of `to` in one step, on the same volume, and on
// the disk when it returns. The new file brings its own permissions; on Windows it takes the
// old file's attributes.
MoveOutcome moveOver(const QString& from, const QString& to);

// Puts the folder's entries (a file renamed or removed in it) on the disk; false when the system
// reports that it could not.
bool syncFolderOf(const QString& path);

} // namespace platform
