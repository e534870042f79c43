#include "storage/CsvBacklog.h"

#include "platform/AnsiCodePage.h"
#include "platform/DurableFile.h"
#include "storage/CsvStore.h"
#include "storage/SafeWrite.h"

#include <QFile>

#include <algorithm>

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

// Why the file takes no line when the write said nothing itself: the system's own words.
QString refusalOf(const QString& fileName)
{
    QFile file(fileName);
    if (QFile::exists(fileName) && !file.open(QIODevice::ReadWrite))
        return file.errorString();
    return QStringLiteral("falha na gravação");
}

// The kept file's readings: every whole line after the header. A line without its line break was
// cut off by a crash before it was ever reported as kept. False when the file cannot be read.
bool readKept(const QString& keptFile, QStringList& lines)
{
    lines.clear();
    QFile file(keptFile);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    lines = readCsvLines(content);
    if (!content.endsWith("\r\n") && !content.endsWith('\n') && !lines.isEmpty())
        lines.removeLast();
    if (!lines.isEmpty())
        lines.removeFirst(); // the header
    return true;
}

bool removeDurably(const QString& path)
{
    if (!QFile::remove(path) && QFile::exists(path))
        return false;
    platform::syncFolderOf(path);
    return true;
}

} // namespace

CsvBacklog::CsvBacklog(QString csvFile, QString keptFile) : mCsvFile(std::move(csvFile)), mKeptFile(std::move(keptFile)) {}

int CsvBacklog::keptOnDisk() const
{
    QStringList lines;
    readKept(mKeptFile, lines);
    return std::max(0, int(lines.size()) - mAlreadyWritten);
}

CsvBacklog::Outcome CsvBacklog::flush()
{
    Outcome outcome;
    QStringList fileLines;
    if (!readKept(mKeptFile, fileLines)) {
        // Nothing may overtake the lines of a kept file that cannot be read now; it holds one at least.
        outcome.stillKept = keptInMemory() + 1;
        outcome.reason = refusalOf(mKeptFile);
        return outcome;
    }
    const int skipped = std::min(int(fileLines.size()), std::max(mAlreadyWritten, csvEndsWithLines(mCsvFile, fileLines)));
    const QStringList pending = fileLines.mid(skipped) + mInMemory;
    int written = 0;
    while (written < pending.size() && appendCsvLines(mCsvFile, {pending[written]}, &outcome.reason))
        ++written;
    outcome.keptWritten = written;
    outcome.stillKept = int(pending.size()) - written;
    if (written > 0 || skipped > 0)
        writeRemaining(fileLines, skipped, written);
    if (outcome.stillKept > 0 && outcome.reason.isEmpty())
        outcome.reason = refusalOf(mCsvFile);
    return outcome;
}

// The kept file loses the lines that the CSV file now has. Where it cannot be rewritten, the
// lines it still holds are counted as written, so that none is written twice.
void CsvBacklog::writeRemaining(const QStringList& fileLines, int skipped, int written)
{
    const int fromFile = int(fileLines.size()) - skipped;
    const QStringList remaining = (fileLines.mid(skipped) + mInMemory).mid(written);
    const bool rewritten = remaining.isEmpty()
                               ? removeDurably(mKeptFile)
                               : storage::replaceFile(mKeptFile, platform::toAnsi(csvHeaderLine() + kLineBreak
                                                                                  + remaining.join(kLineBreak) + kLineBreak));
    if (rewritten) {
        mInMemory.clear();
        mAlreadyWritten = 0;
        return;
    }
    mAlreadyWritten = skipped + std::min(written, fromFile);
    mInMemory = mInMemory.mid(std::max(0, written - fromFile));
}

CsvBacklog::Outcome CsvBacklog::append(const QString& line)
{
    Outcome outcome = flush();
    const bool wasKeeping = outcome.stillKept > 0;
    if (!wasKeeping) {
        QString reason;
        outcome.written = appendCsvLines(mCsvFile, {line}, &reason);
        if (outcome.written)
            return outcome;
        outcome.reason = reason.isEmpty() ? refusalOf(mCsvFile) : reason;
        outcome.startedKeeping = true;
    }
    outcome.heldByAnother = platform::heldByAnotherProgram(mCsvFile);
    keep(line, outcome);
    outcome.stillKept = keptOnDisk() + keptInMemory();
    return outcome;
}

void CsvBacklog::keep(const QString& line, Outcome& outcome)
{
    const bool wasInMemory = !mInMemory.isEmpty();
    mInMemory << line;
    // Behind lines that only memory holds, in order; all of them together, once the file takes them.
    QString reason;
    if (appendCsvLines(mKeptFile, mInMemory, &reason)) {
        mInMemory.clear();
        return;
    }
    if (!wasInMemory) {
        outcome.startedKeepingInMemory = true;
        outcome.keptFileReason = reason.isEmpty() ? refusalOf(mKeptFile) : reason;
    }
}
