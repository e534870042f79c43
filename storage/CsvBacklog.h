#pragma once

#include "storage/CsvStore.h"
#include "storage/KeptReceipt.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// The name of the file of readings that idbio.csv did not take yet, beside it.
inline const QString pKeptCSVfilename = QStringLiteral("idbio-guardadas.csv");

// The readings that could not reach the CSV file yet. Another program may hold the file for
// minutes (a spreadsheet showing it), or the disk may be full: each reading's line is kept, in
// order, on the disk in the file of kept readings, and written into the CSV file before any newer
// line once it takes lines again, all of them in one write. Which kept readings the CSV file has is
// known from the disk: a receipt beside the kept file (KeptReceipt) names them before they are
// written and while the kept file cannot be removed, so that no crash, restart or file that another
// program holds makes one go in twice, or none.
class CsvBacklog {
public:
    // The CSV file and the files of kept readings in this folder (with its trailing separator).
    explicit CsvBacklog(const QString& directory);

    struct Outcome {
        bool written = false;        // the new line is in the CSV file, after every line kept before it
        int keptWritten = 0;         // kept lines that reached the CSV file this time
        int stillKept = 0;           // lines kept afterwards
        bool startedKeeping = false; // the CSV file refused its first line since it last took one
        bool heldByAnother = false;  // the refusal is another program holding the file
        QString reason;              // the system's words for the refusal
        bool startedKeepingInMemory = false; // the kept file refused a line too (lost if the program ends)
        QString keptFileReason;
        // Last lines that an interrupted write had left and that were cut off: file name, content.
        QList<std::pair<QString, QString>> tornLines;
        // Lines of the kept file holding NUL bytes, which are no readings and are left out of the
        // CSV file; each is named once: file name, content.
        QList<std::pair<QString, QString>> leftOutLines;
        // A file of kept readings that could not be read: nothing goes into the CSV file meanwhile.
        QString unreadableFile;
    };

    Outcome append(const QString& line);
    // Writes the kept lines, as far as the CSV file takes them; at start and at close.
    Outcome flush();
    // Lines kept on the disk, and those only in memory because the kept file refused them. While
    // the receipt cannot be read, the kept file's own readings that it may name are not counted.
    int keptOnDisk();
    int keptInMemory() const { return int(mInMemory.size()); }

    // The files it writes, for the start's recovery of an interrupted replacement.
    QStringList files() const { return {mCsvFile, mKeptFile, mReceiptFile}; }

private:
    // What a file looked like when last read: a changed file is read again.
    struct Stamp {
        bool exists = false;
        qint64 size = -1;
        QDateTime modified;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp stampOf(const QString& path);

    // The kept file and its receipt as last read.
    struct Kept {
        bool loaded = false;
        int operation = 0; // the append or flush that read them
        Stamp keptStamp;
        Stamp receiptStamp;
        QString unreadable; // the one of the two files that could not be read
        QString unreadableReason;
        bool keptRead = false; // the readings are those of the kept file
        QStringList readings;
        QStringList leftOut; // lines holding NUL bytes, as the log shows them
        bool leftOutSaid = false;
        QString tornLine; // a last line that a crash cut off, which is no reading
        std::optional<KeptReceipt> receipt;
        // Of the readings, the first ones that the CSV file has; while the receipt cannot be read,
        // those that were there when the program found it so, which it cannot tell.
        int written = 0;
        int writing = 0; // the first ones that the receipt's write-back under way names
    };
    Kept& kept();
    void readKept(Kept& into, const Kept& known);
    int pending() { return int(kept().readings.size()) - kept().written + keptInMemory(); }
    Outcome flushKept(bool evenIfStalled);
    bool stalled();
    bool writeBack(Outcome& outcome);
    bool appendKept(CsvAppender& csv, Outcome& outcome);
    void tidy(Outcome& outcome);
    void keep(const QString& line, Outcome& outcome);
    void forgetReceipt();

    QString mCsvFile;
    QString mKeptFile;
    QString mReceiptFile;
    Kept mKept;
    QStringList mInMemory; // after every line of the kept file
    int mOperation = 0;
    bool mUnreadableSaid = false;
    // A write-back that the CSV file opened for and then refused (a full disk): not tried again
    // for each reading until the file changed or a while passed.
    struct Stall {
        bool active = false;
        Stamp csvStamp;
        QElapsedTimer since;
        QString reason;
    };
    Stall mStall;
};
