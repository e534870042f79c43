#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The local record of readings: one line of quoted, semicolon-separated fields a reading.

inline const QString pCSVfilename = QStringLiteral("idbio.csv");

// 'O''B' for O'B.
QString quoteCsvField(const QString& text);
QString csvLine(const QStringList& fields);
QString csvHeaderLine();

// Lines that an earlier write, perhaps cut off, was appending to a CSV file from `offset` on.
struct EarlierCsvWrite {
    qint64 offset = -1;
    QStringList lines;
};

// A CSV file opened to take lines at its end, in its own encoding: the one its byte-order mark
// names, the system code page without one. Opening creates a missing file with the header, and
// repairs what an interrupted write left at the end: a last line without its line break that is no
// whole record (its quoting left open, or NUL bytes where a power cut left the disk unwritten) is
// cut off, and so is a last line holding NUL bytes however it ends. A file whose last line lacks
// its CR LF is written anew, with CR LF after every line, by the first append, in one step with it;
// where the folder takes no new file, the lines are appended behind the old ones instead.
class CsvAppender {
public:
    // False, with the system's words in `error` where it has some, when the file takes no lines.
    // Given an earlier write, the lines of it found whole at its offset are counted
    // (earlierLinesFound) and what else of it is there is cut off, before the end is repaired.
    bool open(const QString& fileName, QString* error = nullptr, const EarlierCsvWrite& earlier = {});
    int earlierLinesFound() const { return mEarlierLinesFound; }
    // What a cut-off last line held, NUL bytes shown as such; empty when nothing was cut.
    const QString& tornLine() const { return mTornLine; }

    // The lines, each followed by CR LF, as the file holds them.
    QByteArray encode(const QStringList& lines) const;
    struct Encoded {
        QStringList lines;
        QByteArray bytes;
        QList<qint64> ends; // where each line ends in the bytes, after its line break
    };
    Encoded encodeLines(const QStringList& lines) const;
    // The lines as the file gives them back once written: a character its encoding lacks is the
    // encoding's substitute.
    QStringList asStored(const QStringList& lines) const;
    // Where appended bytes go.
    qint64 end() const;
    // Appends the lines and puts them on the disk. Returns how many of them the file holds
    // afterwards: all of them; on failure none, the file cut back to its old length, or, where
    // even that fails (a failing disk), those found whole at its end, which count as written; the
    // next open cuts off what is left of a line. `error` gets the system's words for the failure.
    int append(const Encoded& lines, QString* error = nullptr);

    enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE };

private:
    bool settle(const EarlierCsvWrite& earlier);
    QByteArray readFrom(qint64 offset, qint64 length);
    // Cuts the file back to `size`, on the disk when it returns.
    bool cutTo(qint64 size);
    bool repairEnd();
    // Cuts off the last line, which ends at `lineEnd`, where it holds NUL bytes.
    bool cutLastLineHoldingNul(qint64 lineEnd);
    // Of lines appended, those that the file holds once `held` of their bytes are in it.
    int linesHeld(const Encoded& lines, qint64 held) const;

    QFile mFile;
    Encoding mEncoding = Encoding::Ansi;
    QByteArray mMark; // the byte-order mark the file starts with
    QString mTornLine;
    int mEarlierLinesFound = 0;
    std::optional<QStringList> mRewrite; // the lines the file is written anew with, before appended ones
    qint64 mRewriteSize = 0;
    bool mBreakMissing = false; // the last line of a file to be written anew lacks its line break
    qint64 mKeptSize = 0;       // of such a file, the bytes that stay: all but a torn last line
};

// Adds lines to the file through a CsvAppender. True only when they are on the disk; on failure
// the earlier content stays as it was. `error`, when given, gets the system's words for a failure,
// and `tornLine` what a cut-off last line held.
bool appendCsvLine(const QString& fileName, const QString& line);
bool appendCsvLines(const QString& fileName, const QStringList& lines, QString* error = nullptr,
                    QString* tornLine = nullptr);

// The lines of a file's content as they are read back, the byte-order mark telling the encoding.
// `lastUnended`, when given, tells whether the last line lacks its line break.
QStringList readCsvLines(const QByteArray& content, bool* lastUnended = nullptr);

// Whether a last line that lacks its line break is what an interrupted write left rather than a
// line: its quoting is left open, it holds NUL bytes, or it is the start of a reading's line (its
// fields quoted) with fewer fields than a reading has.
bool isTornLine(const QString& line);
// A torn line as the log shows it: runs of NUL bytes named, not written.
QString shownTornLine(const QString& line);
