#include "storage/SafeWrite.h"

#include "platform/DurableFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <map>
#include <optional>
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

namespace {

// A rewrite in place is a journal within the file: the new content is first written after the
// old one, closed by a last line that names it; only once that is on the disk is the new content
// written over the old, and the journal cut off. Until the journal is whole the file reads as its
// old content, and from then on as its new one, wherever a crash stops it.
const QByteArray kJournalMark = "#tactilumen-rewrite ";

struct Journal {
    qint64 oldSize = 0; // the old content, at the start of the file
    qint64 at = 0;      // the new content's copy, after both the old and the new content's place
    qint64 size = 0;
    QByteArray sum;     // of the new content
};

QByteArray sumOf(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

QByteArray fieldsOf(const Journal& journal)
{
    return QByteArray::number(journal.oldSize) + ' ' + QByteArray::number(journal.at) + ' ' + QByteArray::number(journal.size)
           + ' ' + journal.sum;
}

// The line that closes a journal; it names itself, so that no content of a file is taken for one.
QByteArray closingLine(const Journal& journal)
{
    const QByteArray fields = fieldsOf(journal);
    return '\n' + kJournalMark + fields + ' ' + sumOf(fields) + '\n';
}

// The journal that the file's bytes end with, if they end with one.
std::optional<Journal> journalOf(const QByteArray& bytes)
{
    constexpr qsizetype kLongestLine = 256;
    if (!bytes.endsWith('\n'))
        return std::nullopt;
    const qsizetype tail = std::max<qsizetype>(0, bytes.size() - kLongestLine);
    const qsizetype found = bytes.mid(tail).lastIndexOf('\n' + kJournalMark);
    if (found < 0)
        return std::nullopt;
    const qsizetype start = tail + found;
    const QList<QByteArray> words = bytes.mid(start + 1 + kJournalMark.size()).trimmed().split(' ');
    if (words.size() != 5)
        return std::nullopt;
    Journal journal;
    bool ok[3] = {};
    journal.oldSize = words[0].toLongLong(&ok[0]);
    journal.at = words[1].toLongLong(&ok[1]);
    journal.size = words[2].toLongLong(&ok[2]);
    journal.sum = words[3];
    if (!ok[0] || !ok[1] || !ok[2] || words[4] != sumOf(fieldsOf(journal)) || journal.oldSize < 0 || journal.size < 0
        || journal.at != std::max(journal.oldSize, journal.size) || journal.at + journal.size != start)
        return std::nullopt;
    return journal;
}

bool isWhole(const QByteArray& bytes, const Journal& journal) { return sumOf(bytes.mid(journal.at, journal.size)) == journal.sum; }

// A rewrite that a crash cut off finished, or undone where its journal is not whole.
bool settle(QFile& file, const QByteArray& bytes, const Journal& journal)
{
    if (!isWhole(bytes, journal))
        return file.resize(journal.oldSize) && platform::syncToDisk(file);
    return file.seek(0) && writeAll(file, bytes.mid(journal.at, journal.size)) && platform::syncToDisk(file)
           && file.resize(journal.size) && platform::syncToDisk(file);
}

} // namespace

QByteArray settledContent(const QByteArray& bytes)
{
    const std::optional<Journal> journal = journalOf(bytes);
    if (!journal)
        return bytes;
    return isWhole(bytes, *journal) ? bytes.mid(journal->at, journal->size) : bytes.left(journal->oldSize);
}

bool rewriteInPlace(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // Unbuffered, so that every failed write is seen where it happens.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return false;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    if (const std::optional<Journal> cutOff = journalOf(bytes); cutOff && !settle(file, bytes, *cutOff))
        return false;
    const qint64 oldSize = settledContent(bytes).size();

    Journal journal;
    journal.oldSize = oldSize;
    journal.size = content.size();
    journal.at = std::max(oldSize, journal.size);
    journal.sum = sumOf(content);
    // The closing line first, in its place, so that the file reads as its old content until the
    // journal before it is whole; then the new content's tail, in its own place, and the journal.
    // All the space they need is taken here, so a full disk shows up before any old byte is touched.
    const bool journaled = file.seek(journal.at + journal.size) && writeAll(file, closingLine(journal)) && file.seek(oldSize)
                           && writeAll(file, content.mid(oldSize) + content) && platform::syncToDisk(file);
    if (!journaled) {
        file.resize(oldSize);
        platform::syncToDisk(file);
        return false;
    }
    // From here on the file reads as the new content, which is on the disk; what fails now is
    // finished by the next rewrite.
    if (file.seek(0) && writeAll(file, content.left(oldSize)) && platform::syncToDisk(file) && file.resize(content.size()))
        platform::syncToDisk(file);
    return true;
}

} // namespace storage
