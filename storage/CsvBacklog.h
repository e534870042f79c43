#pragma once

#include <QString>
#include <QStringList>

// The readings that could not reach the CSV file yet. Another program may hold the file for
// minutes (a spreadsheet showing it): each reading's line is kept, in order, and written before
// the next one once the file takes lines again.
class CsvBacklog {
public:
    struct Outcome {
        bool written = false;        // the line is in the file, after every line kept before it
        int keptWritten = 0;         // kept lines that reached the file before it
        bool startedKeeping = false; // the file refused its first line since it last took one
        QString reason;              // the system's words for the refusal
    };

    Outcome append(const QString& fileName, const QString& line);
    // Tries the kept lines once more; how many are still kept.
    int flush(const QString& fileName);
    int kept() const { return int(mKept.size()); }

private:
    QStringList mKept;
};
