#include "storage/CsvBacklog.h"

#include "platform/DurableFile.h"
#include "storage/CsvStore.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// Why the file takes no line when the write said nothing itself: the system's own words.
QString refusalOf(const QString& fileName)
{
    QFile file(fileName);
    if (QFile::exists(fileName) && !file.open(QIODevice::ReadWrite))
        return file.errorString();
    return QStringLiteral("falha na gravação");
}

bool removeDurably(const QString& path)
{
    if (!QFile::remove(path) && QFile::exists(path))
        return false;
    return platform::syncFolderOf(path);
}

} // namespace

CsvBacklog::CsvBacklog(const QString& directory)
    : mCsvFile(directory + pCSVfilename), mKeptFile(directory + pKeptCSVfilename), mReceiptFile(directory + pKeptReceiptFilename)
{
}

CsvBacklog::Stamp CsvBacklog::stampOf(const QString& path)
{
    const QFileInfo file(path);
    return file.exists() ? Stamp{true, file.size(), file.lastModified()} : Stamp{};
}

// Read again only when one of the two files changed since (by hand, or by another copy of the
// program), so that a reading costs the same however many are kept. One that could not be read is
// tried again once a reading: its holder may have let go since.
CsvBacklog::Kept& CsvBacklog::kept()
{
    const Stamp keptStamp = stampOf(mKeptFile);
    const Stamp receiptStamp = stampOf(mReceiptFile);
    if (mKept.loaded && mKept.unreadable.isEmpty() && mKept.keptStamp == keptStamp && mKept.receiptStamp == receiptStamp)
        return mKept;
    if (mKept.loaded && !mKept.unreadable.isEmpty() && mKept.operation == mOperation)
        return mKept;
    const Kept known = std::move(mKept);
    mKept = Kept{};
    mKept.loaded = true;
    mKept.operation = mOperation;
    mKept.keptStamp = keptStamp;
    mKept.receiptStamp = receiptStamp;
    readKept(mKept, known.loaded && known.keptRead && known.keptStamp == keptStamp ? known : Kept{});
    return mKept;
}

// The kept file is taken from what is known of it where it did not change since.
void CsvBacklog::readKept(Kept& k, const Kept& known)
{
    const auto read = [&](const QString& path, QByteArray& bytes) {
        QString error;
        if (platform::readWholeFile(path, bytes, &error) == platform::ReadOutcome::Read)
            return true;
        k.unreadable = path;
        k.unreadableReason = QFileInfo(path).fileName() + QStringLiteral(": ") + error;
        return false;
    };
    if (known.loaded) {
        k.keptRead = true;
        k.readings = known.readings;
        k.leftOut = known.leftOut;
        k.leftOutSaid = known.leftOutSaid;
        k.tornLine = known.tornLine;
    } else if (QByteArray content; !k.keptStamp.exists || read(mKeptFile, content)) {
        k.keptRead = true;
        bool lastUnended = false;
        QStringList lines = readCsvLines(content, &lastUnended);
        if (lastUnended && !lines.isEmpty() && isTornLine(lines.last()))
            k.tornLine = shownTornLine(lines.takeLast());
        for (const QString& line : std::as_const(lines)) {
            // A block that a power cut left unwritten is no reading, wherever it is.
            if (line.contains(QChar(0)))
                k.leftOut << shownTornLine(line);
            else
                k.readings << line;
        }
        if (!k.readings.isEmpty() && k.readings.first() == csvHeaderLine())
            k.readings.removeFirst();
    } else {
        return;
    }
    QByteArray receiptText;
    if (k.receiptStamp.exists && !read(mReceiptFile, receiptText)) {
        // Nothing is written back until it reads again; what it names cannot be told, so only the
        // readings known to be kept since are counted.
        k.written = known.loaded ? known.written : int(k.readings.size());
        return;
    }
    k.receipt = parseKeptReceipt(receiptText);
    const std::optional<KeptReceipt>& receipt = k.receipt;
    if (receipt && receipt->written <= k.readings.size() && hashOfReadings(k.readings, receipt->written) == receipt->writtenHash)
        k.written = receipt->written;
    if (receipt && receipt->writing > k.written && receipt->writing <= k.readings.size()
        && hashOfReadings(k.readings, receipt->writing) == receipt->writingHash)
        k.writing = receipt->writing;
}

int CsvBacklog::keptOnDisk() { return int(kept().readings.size()) - kept().written; }

CsvBacklog::Outcome CsvBacklog::flush()
{
    ++mOperation;
    return flushKept(true);
}

CsvBacklog::Outcome CsvBacklog::flushKept(bool evenIfStalled)
{
    Outcome outcome;
    Kept& k = kept();
    if (!k.leftOutSaid) {
        for (const QString& line : std::as_const(k.leftOut))
            outcome.leftOutLines.append({pKeptCSVfilename, line});
        k.leftOutSaid = true;
    }
    if (!k.unreadable.isEmpty()) {
        // Nothing may overtake the lines of a kept file that cannot be read now; it holds one at
        // least. Said once, as a refusal of idbio.csv is.
        outcome.unreadableFile = k.unreadable;
        outcome.stillKept = std::max(pending(), keptInMemory() + 1);
        outcome.reason = k.unreadableReason;
        outcome.heldByAnother = platform::heldByAnotherProgram(k.unreadable);
        outcome.startedKeeping = !std::exchange(mUnreadableSaid, true);
        return outcome;
    }
    mUnreadableSaid = false;
    if (pending() > 0 && !evenIfStalled && stalled()) {
        outcome.stillKept = pending();
        outcome.reason = mStall.reason;
        return outcome;
    }
    if (pending() > 0 && !writeBack(outcome)) {
        outcome.stillKept = pending();
        if (outcome.reason.isEmpty())
            outcome.reason = refusalOf(mCsvFile);
        return outcome;
    }
    tidy(outcome);
    return outcome;
}

// A full disk or a size limit refuses every write-back the same way until something changes:
// the CSV file (freed, edited), or the space on the disk, which only a later try can tell.
bool CsvBacklog::stalled()
{
    constexpr qint64 kRetryAfterMs = 30000;
    return mStall.active && stampOf(mCsvFile) == mStall.csvStamp && !mStall.since.hasExpired(kRetryAfterMs);
}

// The kept readings not yet in the CSV file go in with one write. The receipt names them first, so
// that one cut off part way is recognised and finished, not written twice.
bool CsvBacklog::writeBack(Outcome& outcome)
{
    Kept& k = kept();
    EarlierCsvWrite earlier;
    if (k.receipt && k.writing > k.written)
        earlier = {k.receipt->offset, k.readings.mid(k.written, k.writing - k.written)};
    CsvAppender csv;
    const bool opened = csv.open(mCsvFile, &outcome.reason, earlier);
    if (!csv.tornLine().isEmpty())
        outcome.tornLines.append({pCSVfilename, csv.tornLine()});
    if (!opened)
        return false;
    k.written += csv.earlierLinesFound();
    mStall.active = false;
    if (!appendKept(csv, outcome)) {
        mStall = {true, stampOf(mCsvFile), {}, outcome.reason.isEmpty() ? refusalOf(mCsvFile) : outcome.reason};
        mStall.since.start();
        return false;
    }
    return true;
}

bool CsvBacklog::appendKept(CsvAppender& csv, Outcome& outcome)
{
    Kept& k = kept();

    const QStringList fromFile = k.readings.mid(k.written);
    if (!fromFile.isEmpty()) {
        const CsvAppender::Encoded lines = csv.encodeLines(fromFile);
        KeptReceipt writing;
        writing.written = k.written;
        writing.writtenHash = hashOfReadings(k.readings, k.written);
        writing.writing = int(k.readings.size());
        writing.writingHash = hashOfReadings(k.readings, writing.writing);
        writing.offset = csv.end();
        writing.length = lines.bytes.size();
        if (!writeKeptReceipt(mReceiptFile, writing)) {
            outcome.reason = refusalOf(mReceiptFile);
            return false;
        }
        k.receipt = writing;
        k.receiptStamp = stampOf(mReceiptFile);
        k.writing = writing.writing;
        // Some of them left in the file by a failure that could not be cut back are found there
        // by the next try, which the receipt sends to where they went.
        if (csv.append(lines, &outcome.reason) != fromFile.size())
            return false;
        k.written = int(k.readings.size());
        outcome.keptWritten += int(fromFile.size());
    }
    // Lines only memory held come after; a crash loses them anyway, so they need no receipt.
    if (!mInMemory.isEmpty()) {
        const int held = csv.append(csv.encodeLines(mInMemory), &outcome.reason);
        outcome.keptWritten += held;
        mInMemory.remove(0, held);
    }
    return mInMemory.isEmpty();
}

// Once the CSV file has every kept reading, the kept file and its receipt go. A kept file that
// cannot go now (another program shows it) stays, and the receipt says that its readings are written.
void CsvBacklog::tidy(Outcome& outcome)
{
    Kept& k = kept();
    if (k.keptStamp.exists) {
        if (!removeDurably(mKeptFile)) {
            // Said once: each reading meanwhile finds it said, at no cost that grows with the file.
            const int all = int(k.readings.size());
            if (k.receipt && k.receipt->written == all && k.receipt->writing == 0)
                return;
            KeptReceipt allWritten;
            allWritten.written = all;
            allWritten.writtenHash = hashOfReadings(k.readings, all);
            if (writeKeptReceipt(mReceiptFile, allWritten)) {
                k.receipt = allWritten;
                k.receiptStamp = stampOf(mReceiptFile);
                k.writing = 0;
            }
            return;
        }
        if (!k.tornLine.isEmpty())
            outcome.tornLines.append({pKeptCSVfilename, k.tornLine});
    }
    forgetReceipt();
}

void CsvBacklog::forgetReceipt()
{
    if (stampOf(mReceiptFile).exists)
        removeDurably(mReceiptFile);
    mKept.loaded = false;
}

void CsvBacklog::keep(const QString& line, Outcome& outcome)
{
    const bool wasInMemory = !mInMemory.isEmpty();
    mInMemory << line;
    // A receipt without its kept file names readings of an earlier one: a new kept file starts free of it.
    if (!kept().keptStamp.exists && kept().receipt)
        forgetReceipt();
    // Behind lines that only memory holds, in order; all of them together, once the file takes them.
    CsvAppender file;
    QString reason;
    const bool opened = file.open(mKeptFile, &reason);
    if (!file.tornLine().isEmpty())
        outcome.tornLines.append({pKeptCSVfilename, file.tornLine()});
    Kept& k = kept();
    const qint64 sizeBefore = stampOf(mKeptFile).size;
    const int held = opened ? file.append(file.encodeLines(mInMemory), &reason) : 0;
    if (held > 0) {
        // Known without reading the file again: what it held, and these as it holds them.
        k.readings += file.asStored(mInMemory.mid(0, held));
        k.tornLine.clear();
        mInMemory.remove(0, held);
    }
    // Where the file was cut back to what it held (a full disk), only its time changed: what is
    // known of it still holds, and it is not read again at the next reading.
    if (mInMemory.isEmpty() || (held == 0 && opened && stampOf(mKeptFile).size == sizeBefore))
        k.keptStamp = stampOf(mKeptFile);
    if (mInMemory.isEmpty())
        return;
    if (!wasInMemory) {
        outcome.startedKeepingInMemory = true;
        outcome.keptFileReason = reason.isEmpty() ? refusalOf(mKeptFile) : reason;
    }
}

CsvBacklog::Outcome CsvBacklog::append(const QString& line)
{
    ++mOperation;
    Outcome outcome = flushKept(false);
    if (outcome.stillKept == 0 && outcome.unreadableFile.isEmpty()) {
        QString reason;
        QString torn;
        outcome.written = appendCsvLines(mCsvFile, {line}, &reason, &torn);
        if (!torn.isEmpty())
            outcome.tornLines.append({pCSVfilename, torn});
        if (outcome.written)
            return outcome;
        outcome.reason = reason.isEmpty() ? refusalOf(mCsvFile) : reason;
        outcome.startedKeeping = true;
    }
    outcome.heldByAnother = platform::heldByAnotherProgram(outcome.unreadableFile.isEmpty() ? mCsvFile : outcome.unreadableFile);
    keep(line, outcome);
    outcome.stillKept = keptOnDisk() + keptInMemory();
    return outcome;
}
