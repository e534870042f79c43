#pragma once

#include <QString>
#include <QStringList>

// The name of the file of readings that idbio.csv did not take yet, beside it.
inline const QString pKeptCSVfilename = QStringLiteral("idbio-guardadas.csv");

// The readings that could not reach the CSV file yet. Another program may hold the file for
// minutes (a spreadsheet showing it), or the disk may be full: each reading's line is kept, in
// order, on the disk in the file of kept readings, and written into the CSV file before any newer
// line once it takes lines again. A kept line leaves the kept file only once it is on the disk in
// the CSV file, so a crash at any step loses none; one that was written just before a crash is
// recognised at the CSV file's end and not written twice.
class CsvBacklog {
public:
    // The CSV file and the file of kept readings beside it.
    CsvBacklog(QString csvFile, QString keptFile);

    struct Outcome {
        bool written = false;        // the new line is in the CSV file, after every line kept before it
        int keptWritten = 0;         // kept lines that reached the CSV file this time
        int stillKept = 0;           // lines kept afterwards
        bool startedKeeping = false; // the CSV file refused its first line since it last took one
        bool heldByAnother = false;  // the refusal is another program holding the file
        QString reason;              // the system's words for the refusal
        bool startedKeepingInMemory = false; // the kept file refused a line too (lost if the program ends)
        QString keptFileReason;
    };

    Outcome append(const QString& line);
    // Writes the kept lines, as far as the CSV file takes them; at start and at close.
    Outcome flush();
    // Lines kept on the disk, and those only in memory because the kept file refused them.
    int keptOnDisk() const;
    int keptInMemory() const { return int(mInMemory.size()); }

private:
    void writeRemaining(const QStringList& fileLines, int skipped, int written);
    void keep(const QString& line, Outcome& outcome);

    QString mCsvFile;
    QString mKeptFile;
    QStringList mInMemory; // after every line of the kept file
    int mAlreadyWritten = 0; // the kept file's first lines that the CSV file has, while it cannot be rewritten
};
