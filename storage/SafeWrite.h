#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

namespace storage {

// Writes all of data, then flushes a buffered device; false on any short or failed step.
bool writeAll(QIODevice& device, const QByteArray& data);

enum class Attempt {
    Done,
    Held,   // another program holds the file: worth trying again
    Failed,
};

// What an attempt does with a file: a spreadsheet lets others read what it holds, and no one replace it.
enum class Access { Reading, Replacing };

// Runs the attempt until it is done or fails, or the file has been held by another program for
// about two seconds. A file that stayed held through a whole wait is not waited for again, for the
// same access, for ten seconds: the settings are read and saved key by key, and each key would
// wait as long again.
Attempt retryWhileHeld(const QString& path, Access access, const std::function<Attempt()>& attempt);

// Whether a file that cannot be replaced in one step may be rewritten where it lies instead: a
// crash during that leaves a mix of old and new, which a file that names other files' content
// (a receipt) must never be.
enum class InPlace { Allowed, Never };

// Replaces the file's whole content through a temporary file in the same folder, which takes
// the old file's place only when it is complete and on the disk. A file that another program
// holds for a moment is tried again for about two seconds. Where the folder takes no new file,
// or the file stays held, but the file itself is writable, it is rewritten in place instead
// (see rewriteInPlace), where allowed. On failure the old file stays.
bool replaceFile(const QString& path, const QByteArray& content, InPlace inPlace = InPlace::Allowed);

// At start: a file that is missing while a complete new copy of it lies beside it (a crash
// between writing the copy and moving it in) is restored from the newest such copy, and the
// copies that a crash left behind are removed.
void recoverInterruptedReplace(const QString& path);

// Rewrites an existing file where it lies, through a journal within the file: whenever it stops
// (a failure, a kill), the file reads through settledContent as its old content or as its new one.
// It grows first, so a full disk or a size limit shows up before any old byte is touched. A
// rewrite cut off earlier is finished or undone first.
bool rewriteInPlace(const QString& path, const QByteArray& content);

// The content of a file that rewriteInPlace may have left part way: its bytes as they are, or,
// where they end with its journal, the old content or the new one.
QByteArray settledContent(const QByteArray& bytes);

} // namespace storage
