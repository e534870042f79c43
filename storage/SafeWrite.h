#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace storage {

// Writes all of data, then flushes a buffered device; false on any short or failed step.
bool writeAll(QIODevice& device, const QByteArray& data);

// Replaces the file's whole content through a temporary file in the same folder, which takes
// the old file's place only when it is complete and on the disk. A file that another program
// holds for a moment is tried again for about two seconds. Where the folder takes no new file,
// or the file stays held, but the file itself is writable, it is rewritten in place instead
// (see rewriteInPlace). On failure the old file stays.
bool replaceFile(const QString& path, const QByteArray& content);

// Rewrites an existing file where it lies. It grows first, so a full disk or a size limit
// shows up before any old byte is touched; a failure after that puts the old bytes back.
bool rewriteInPlace(const QString& path, const QByteArray& content);

} // namespace storage
