#pragma once

#include "storage/KeptReceipt.h"

#include <QDateTime>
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
    };

    Outcome append(const QString& line);
    // Writes the kept lines, as far as the CSV file takes them; at start and at close.
    Outcome flush();
    // Lines kept on the disk, and those only in memory because the kept file refused them.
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
        Stamp keptStamp;
        Stamp receiptStamp;
        QString unreadable; // the one of the two files that could not be read
        QStringList readings;
        QString tornLine; // a last line that a crash cut off, which is no reading
        std::optional<KeptReceipt> receipt;
        int written = 0;  // of the readings, the first ones that the CSV file has
    };
    Kept& kept();
    int pending() { return int(kept().readings.size()) - kept().written + keptInMemory(); }
    bool writeBack(Outcome& outcome);
    void tidy(Outcome& outcome);
    void keep(const QString& line, Outcome& outcome);
    void forgetReceipt();

    QString mCsvFile;
    QString mKeptFile;
    QString mReceiptFile;
    Kept mKept;
    QStringList mInMemory; // after every line of the kept file
};
