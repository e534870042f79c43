#include "storage/SafeWrite.h"

#include "platform/DurableFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <map>
#include <utility>

namespace storage {

bool writeAll(QIODevice& device, const QByteArray& data)
{
    if (device.write(data) != data.size())
        return false;
    // A buffered writer reports a full disk only when it flushes.
    auto* file = qobject_cast<QFileDevice*>(&device);
    return !file || file->flush();
}

namespace {

constexpr int kHeldRetryMs = 2000;
constexpr int kHeldPauseMs = 100;
constexpr int kStillHeldMs = 10000;

// Files that stayed held through a whole wait for an access, and since when.
std::map<std::pair<QString, Access>, QElapsedTimer>& heldThroughAWait()
{
    static std::map<std::pair<QString, Access>, QElapsedTimer> files;
    return files;
}

bool waitedInVainLately(const std::pair<QString, Access>& held)
{
    const auto found = heldThroughAWait().find(held);
    return found != heldThroughAWait().end() && !found->second.hasExpired(kStillHeldMs);
}

struct Temporary {
    QString path;          // empty when no file could be created beside the target
    bool complete = false; // the whole content is in it and on the disk
};

const QString kWriting = QStringLiteral("tmp"); // a new copy being written
const QString kComplete = QStringLiteral("new"); // a new copy whole and on the disk

// A new file beside the target, holding the whole content; its name says once it is complete.
Temporary writeBeside(const QString& target, const QByteArray& content)
{
    const QFileInfo existing(target);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const QString stem = target + QStringLiteral(".%1.").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        QFile file(stem + kWriting);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
            if (QFile::exists(file.fileName()))
                continue; // taken by chance: another name
            return {};
        }
        if (existing.exists())
            file.setPermissions(existing.permissions());
        if (!writeAll(file, content) || !platform::syncToDisk(file))
            return {file.fileName(), false};
        file.close();
        if (platform::moveOver(file.fileName(), stem + kComplete) != platform::MoveOutcome::Moved)
            return {file.fileName(), false};
        return {stem + kComplete, true};
    }
    return {};
}

Attempt attemptOf(platform::MoveOutcome outcome)
{
    switch (outcome) {
    case platform::MoveOutcome::Moved:
        return Attempt::Done;
    case platform::MoveOutcome::Busy:
        return Attempt::Held;
    case platform::MoveOutcome::Failed:
        break;
    }
    return Attempt::Failed;
}

} // namespace

Attempt retryWhileHeld(const QString& path, Access access, const std::function<Attempt()>& attempt)
{
    const std::pair<QString, Access> key{path, access};
    QElapsedTimer held;
    held.start();
    const int patience = waitedInVainLately(key) ? 0 : kHeldRetryMs;
    Attempt outcome = attempt();
    while (outcome == Attempt::Held && held.elapsed() < patience) {
        QThread::msleep(kHeldPauseMs);
        outcome = attempt();
    }
    if (outcome == Attempt::Held && patience > 0)
        heldThroughAWait()[key].start();
    else if (outcome == Attempt::Done)
        heldThroughAWait().erase(key);
    return outcome;
}

bool replaceFile(const QString& path, const QByteArray& content, InPlace inPlace)
{
    QFileInfo target(path);
    if (target.isSymLink())
        target.setFile(target.symLinkTarget()); // the link stays; what it points to is replaced
    if (target.isDir() || (target.exists() && !target.isWritable()))
        return false;
    const QString finalPath = target.filePath();
    // Wherever the folder takes no temporary file, an administrator may have granted write
    // access to the file alone.
    const auto whereItLies = [&] { return inPlace == InPlace::Allowed && target.isFile() && rewriteInPlace(finalPath, content); };

    const Temporary written = writeBeside(finalPath, content);
    const QString& temporary = written.path;
    if (temporary.isEmpty())
        return whereItLies();
    if (!written.complete) {
        QFile::remove(temporary);
        return false;
    }
    const Attempt outcome =
        retryWhileHeld(finalPath, Access::Replacing, [&] { return attemptOf(platform::moveOver(temporary, finalPath)); });
    if (outcome == Attempt::Done)
        return true;
    if (!QFile::exists(finalPath)) {
        // The old file is gone all the same: the complete new one must not go with it.
        return QFile::rename(temporary, finalPath);
    }
    QFile::remove(temporary);
    return outcome == Attempt::Held && whereItLies();
}

void recoverInterruptedReplace(const QString& path)
{
    const QFileInfo target(path);
    const QString name = target.fileName();
    const QFileInfoList copies = target.dir().entryInfoList({name + QStringLiteral(".*.") + kWriting, name + QStringLiteral(".*.") + kComplete},
                                                            QDir::Files | QDir::Hidden, QDir::Time);
    bool restored = target.exists();
    for (const QFileInfo& copy : copies) {
        if (!restored && copy.suffix() == kComplete) {
            restored = platform::moveOver(copy.filePath(), path) == platform::MoveOutcome::Moved;
            continue;
        }
        QFile::remove(copy.filePath());
    }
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
