#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;

namespace storage {

// Writes all of data, then flushes a buffered device; false on any short or failed step.
bool writeAll(QIODevice& device, const QByteArray& data);

// Replaces the file's whole content through a temporary file in the same folder, which takes
// the old file's place only when it is complete and on the disk. On failure the old file stays.
bool replaceFile(const QString& path, const QByteArray& content);

} // namespace storage
