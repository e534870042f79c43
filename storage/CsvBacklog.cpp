#include "storage/CsvBacklog.h"

#include "platform/DurableFile.h"
#include "storage/CsvStore.h"

#include <QFile>
#include <QFileInfo>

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
// program), so that a reading costs the same however many are kept.
CsvBacklog::Kept& CsvBacklog::kept()
{
    const Stamp keptStamp = stampOf(mKeptFile);
    const Stamp receiptStamp = stampOf(mReceiptFile);
    // One that could not be read is tried again: its holder may have let go since.
    if (mKept.loaded && mKept.unreadable.isEmpty() && mKept.keptStamp == keptStamp && mKept.receiptStamp == receiptStamp)
        return mKept;
    mKept = Kept{};
    mKept.loaded = true;
    mKept.keptStamp = keptStamp;
    mKept.receiptStamp = receiptStamp;
    // A receipt that cannot be read says nothing of what the CSV file has: nothing is written until
    // it reads again, or its readings could go in twice.
    const auto read = [&](const QString& path, const Stamp& stamp, QByteArray& bytes) {
        if (stamp.exists && platform::readWholeFile(path, bytes) != platform::ReadOutcome::Read)
            mKept.unreadable = path;
        return mKept.unreadable.isEmpty();
    };
    QByteArray content;
    QByteArray receiptText;
    if (!read(mKeptFile, keptStamp, content) || !read(mReceiptFile, receiptStamp, receiptText))
        return mKept;
    if (keptStamp.exists) {
        bool lastUnended = false;
        mKept.readings = readCsvLines(content, &lastUnended);
        if (lastUnended && !mKept.readings.isEmpty() && isTornLine(mKept.readings.last()))
            mKept.tornLine = shownTornLine(mKept.readings.takeLast());
        if (!mKept.readings.isEmpty() && mKept.readings.first() == csvHeaderLine())
            mKept.readings.removeFirst();
    }
    mKept.receipt = parseKeptReceipt(receiptText);
    const std::optional<KeptReceipt>& receipt = mKept.receipt;
    if (receipt && receipt->written <= mKept.readings.size()
        && hashOfReadings(mKept.readings, receipt->written) == receipt->writtenHash)
        mKept.written = receipt->written;
    return mKept;
}

int CsvBacklog::keptOnDisk() { return int(kept().readings.size()) - kept().written; }

CsvBacklog::Outcome CsvBacklog::flush()
{
    Outcome outcome;
    if (const QString unreadable = kept().unreadable; !unreadable.isEmpty()) {
        // Nothing may overtake the lines of a kept file that cannot be read now; it holds one at least.
        outcome.stillKept = keptInMemory() + 1;
        outcome.reason = refusalOf(unreadable);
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

// The kept readings not yet in the CSV file go in with one write. The receipt names them first, so
// that one cut off part way is recognised and finished, not written twice.
bool CsvBacklog::writeBack(Outcome& outcome)
{
    Kept& k = kept();
    const std::optional<KeptReceipt>& receipt = k.receipt;
    EarlierCsvWrite earlier;
    if (receipt && receipt->writing > k.written && receipt->writing <= k.readings.size()
        && hashOfReadings(k.readings, receipt->writing) == receipt->writingHash)
        earlier = {receipt->offset, k.readings.mid(k.written, receipt->writing - k.written)};
    CsvAppender csv;
    const bool opened = csv.open(mCsvFile, &outcome.reason, earlier);
    if (!csv.tornLine().isEmpty())
        outcome.tornLines.append({pCSVfilename, csv.tornLine()});
    if (!opened)
        return false;
    k.written += csv.earlierLinesFound();

    const QStringList fromFile = k.readings.mid(k.written);
    if (!fromFile.isEmpty()) {
        const QByteArray lines = csv.encode(fromFile);
        KeptReceipt writing;
        writing.written = k.written;
        writing.writtenHash = hashOfReadings(k.readings, k.written);
        writing.writing = int(k.readings.size());
        writing.writingHash = hashOfReadings(k.readings, writing.writing);
        writing.offset = csv.end();
        writing.length = lines.size();
        if (!writeKeptReceipt(mReceiptFile, writing)) {
            outcome.reason = refusalOf(mReceiptFile);
            return false;
        }
        k.receipt = writing;
        k.receiptStamp = stampOf(mReceiptFile);
        if (!csv.append(lines, &outcome.reason))
            return false;
        k.written = int(k.readings.size());
        outcome.keptWritten += int(fromFile.size());
    }
    // Lines only memory held come after; a crash loses them anyway, so they need no receipt.
    if (!mInMemory.isEmpty()) {
        if (!csv.append(csv.encode(mInMemory), &outcome.reason))
            return false;
        outcome.keptWritten += keptInMemory();
        mInMemory.clear();
    }
    return true;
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
    if (opened && file.append(file.encode(mInMemory), &reason)) {
        // Known without reading the file again: what it held, and these as it holds them.
        k.readings += file.asStored(mInMemory);
        k.tornLine.clear();
        k.keptStamp = stampOf(mKeptFile);
        mInMemory.clear();
        return;
    }
    if (!wasInMemory) {
        outcome.startedKeepingInMemory = true;
        outcome.keptFileReason = reason.isEmpty() ? refusalOf(mKeptFile) : reason;
    }
}

CsvBacklog::Outcome CsvBacklog::append(const QString& line)
{
    Outcome outcome = flush();
    if (outcome.stillKept == 0) {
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
    outcome.heldByAnother = platform::heldByAnotherProgram(mCsvFile);
    keep(line, outcome);
    outcome.stillKept = keptOnDisk() + keptInMemory();
    return outcome;
}
