#include "storage/SafeWrite.h"

#include <QFileDevice>
#include <QSaveFile>

namespace storage {

bool writeAll(QIODevice& device, const QByteArray& data)
{
    if (device.write(data) != data.size())
        return false;
    // A buffered writer reports a full disk only when it flushes.
    auto* file = qobject_cast<QFileDevice*>(&device);
    return !file || file->flush();
}

bool replaceFile(const QString& path, const QByteArray& content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // commit() does not see an error of its own final flush and would then put an empty file
    // in place of the old one, so every step is checked before it.
    if (!writeAll(file, content)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace storage
