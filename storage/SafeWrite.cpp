#include "storage/SafeWrite.h"

#include "platform/DurableFile.h"

#include <QFile>
#include <QFileInfo>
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
    if (!file.open(QIODevice::WriteOnly)) {
        // No temporary file beside it: an administrator may have granted write access to the
        // file alone.
        const QFileInfo target(path);
        return target.isFile() && target.isWritable() && rewriteInPlace(path, content);
    }
    // commit() does not see an error of its own final flush and would then put an empty file
    // in place of the old one, so every step is checked before it.
    if (!writeAll(file, content)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

bool rewriteInPlace(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Unbuffered, so that every failed write is seen where it happens.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    const QByteArray old = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    const qint64 oldSize = old.size();

    if (content.size() > oldSize) {
        if (!file.seek(oldSize) || !writeAll(file, content.mid(oldSize)) || !platform::syncToDisk(file)) {
            file.resize(oldSize);
            return false;
        }
    }
    const QByteArray head = content.left(oldSize);
    const bool written = file.seek(0) && writeAll(file, head) && (content.size() >= oldSize || file.resize(content.size()))
                         && platform::syncToDisk(file);
    if (!written) {
        // What was overwritten fits in the old length again, so it needs no new space.
        file.seek(0);
        writeAll(file, old);
        file.resize(oldSize);
        platform::syncToDisk(file);
        return false;
    }
    return true;
}

} // namespace storage
