#pragma once

#include <QString>
#include <QStringList>

// The local record of readings: one line of quoted, semicolon-separated fields a reading.

inline const QString pCSVfilename = QStringLiteral("idbio.csv");

// 'O''B' for O'B.
QString quoteCsvField(const QString& text);
QString csvLine(const QStringList& fields);
QString csvHeaderLine();

// Adds one line to the file, creating it with the header when it does not exist. A file that
// already ends in CR LF gets the line appended in its own encoding; any other file is written
// anew, every line ended by CR LF, in the encoding its byte-order mark names (the system code
// page without one). True only when the line is on the disk; on failure the earlier content
// stays as it was.
bool appendCsvLine(const QString& fileName, const QString& line);
// The same for several lines in one write; `error`, when given, gets the system's words for a
// failure where it has some.
bool appendCsvLines(const QString& fileName, const QStringList& lines, QString* error = nullptr);

// How many of the lines, from the first on, the file already ends with (the most that fit), in
// the file's own encoding: what a write cut off before its lines were let go of left behind.
int csvEndsWithLines(const QString& fileName, const QStringList& lines);

// The lines of a file's content as they are read back (for the rewrite and for tests).
QStringList readCsvLines(const QByteArray& content);
