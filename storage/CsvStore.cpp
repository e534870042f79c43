#include "storage/CsvStore.h"

#include "platform/AnsiCodePage.h"
#include "platform/DurableFile.h"
#include "storage/SafeWrite.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

using Encoding = CsvAppender::Encoding;

const QString kLineBreak = QStringLiteral("\r\n");
constexpr int kReadingFields = 5; // serial, ID, template, date, time

Encoding encodingOf(const QByteArray& head, QByteArray* mark = nullptr)
{
    const auto marked = [&](const char* bytes, Encoding encoding) {
        if (mark)
            *mark = bytes;
        return encoding;
    };
    if (head.startsWith("\xFF\xFE"))
        return marked("\xFF\xFE", Encoding::Utf16LE);
    if (head.startsWith("\xFE\xFF"))
        return marked("\xFE\xFF", Encoding::Utf16BE);
    if (head.startsWith("\xEF\xBB\xBF"))
        return marked("\xEF\xBB\xBF", Encoding::Utf8);
    return marked("", Encoding::Ansi);
}

bool isWide(Encoding encoding) { return encoding == Encoding::Utf16LE || encoding == Encoding::Utf16BE; }

QByteArray encodeText(const QString& text, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Ansi:
        return platform::toAnsi(text);
    case Encoding::Utf8:
        return text.toUtf8();
    case Encoding::Utf16LE:
        return QStringEncoder(QStringConverter::Utf16LE).encode(text);
    case Encoding::Utf16BE:
        return QStringEncoder(QStringConverter::Utf16BE).encode(text);
    }
    return {};
}

QString decodeText(const QByteArray& bytes, Encoding encoding)
{
    switch (encoding) {
    case Encoding::Ansi:
        return platform::fromAnsi(bytes);
    case Encoding::Utf8:
        return QStringDecoder(QStringConverter::Utf8).decode(bytes);
    case Encoding::Utf16LE:
        return QStringDecoder(QStringConverter::Utf16LE).decode(bytes);
    case Encoding::Utf16BE:
        return QStringDecoder(QStringConverter::Utf16BE).decode(bytes);
    }
    return {};
}

// The code unit at `at` of a UTF-16 file.
char16_t wideUnitAt(const QByteArray& bytes, qsizetype at, Encoding encoding)
{
    const auto low = static_cast<unsigned char>(bytes[at + (encoding == Encoding::Utf16LE ? 0 : 1)]);
    const auto high = static_cast<unsigned char>(bytes[at + (encoding == Encoding::Utf16LE ? 1 : 0)]);
    return char16_t(high << 8 | low);
}

bool isBreak(char16_t unit) { return unit == u'\r' || unit == u'\n'; }

// The last code unit of content that holds one after its mark.
char16_t lastUnit(const QByteArray& content, Encoding encoding)
{
    return isWide(encoding) ? wideUnitAt(content, content.size() - 2, encoding) : char16_t(static_cast<unsigned char>(content.back()));
}

// Where the last line of the content starts: after the last line break, or after the mark.
qsizetype lastLineStart(const QByteArray& content, qsizetype markSize, Encoding encoding)
{
    if (isWide(encoding)) {
        for (qsizetype at = markSize + (content.size() - markSize) / 2 * 2 - 2; at >= markSize; at -= 2) {
            if (isBreak(wideUnitAt(content, at, encoding)))
                return at + 2;
        }
        return markSize;
    }
    for (qsizetype at = content.size() - 1; at >= markSize; --at) {
        if (isBreak(char16_t(content[at])))
            return at + 1;
    }
    return markSize;
}

// Whether the content's last line lacks its line break. A torn code unit of a UTF-16 file counts.
bool lastLineUnended(const QByteArray& content, qsizetype markSize, Encoding encoding)
{
    const qsizetype body = content.size() - markSize;
    if (body <= 0)
        return false;
    if (isWide(encoding))
        return body % 2 != 0 || !isBreak(wideUnitAt(content, content.size() - 2, encoding));
    return !isBreak(char16_t(content.back()));
}

// How many of the bytes appended at `offset` the file holds there: its true end, read back.
qint64 heldAt(QFile& file, qint64 offset, const QByteArray& bytes)
{
    const qint64 size = file.size();
    if (size <= offset)
        return 0;
    const qint64 length = std::min<qint64>(size - offset, bytes.size());
    const QByteArray there = file.seek(offset) ? file.read(length) : QByteArray();
    if (there.size() != length)
        return length; // unreadable: they are there, as far as its size tells
    qint64 same = 0;
    while (same < length && there[same] == bytes[same])
        ++same;
    return same;
}

// Appends at the file's end and puts the bytes on the disk. Returns how many of the bytes the
// file holds afterwards: all of them; none once a failed append is cut back; where even the
// cut-back fails (a failing disk), those found there, which stay. `error` gets the system's words
// for the call that failed.
qint64 appendInPlace(QFile& file, const QByteArray& bytes, QString* error)
{
    QString reason;
    qint64 held = 0;
    const qint64 oldSize = file.isOpen() ? file.size() : -1;
    if (oldSize < 0 || !file.seek(oldSize) || !storage::writeAll(file, bytes)) {
        reason = file.errorString();
    } else if (!platform::syncToDisk(file)) {
        reason = qt_error_string(-1); // the system's flush, which Qt's own error does not see
    } else {
        return bytes.size();
    }
    // A part of the lines may have reached the file: cut it off again.
    if (oldSize >= 0 && file.resize(oldSize))
        platform::syncToDisk(file);
    else if (oldSize >= 0)
        held = heldAt(file, oldSize, bytes);
    if (error && held < bytes.size())
        *error = reason;
    return held;
}
} // namespace

QString quoteCsvField(const QString& text)
{
    QString doubled = text;
    doubled.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + doubled + QLatin1Char('\'');
}

QString csvLine(const QStringList& fields)
{
    QStringList quoted;
    for (const QString& field : fields)
        quoted << quoteCsvField(field);
    return quoted.join(QLatin1Char(';'));
}

QString csvHeaderLine() { return csvLine({"IDBIO_SERIAL", "ID", "TEMPLATE", "DATE", "TIME"}); }

QStringList readCsvLines(const QByteArray& content, bool* lastUnended)
{
    QByteArray mark;
    const Encoding encoding = encodingOf(content.left(3), &mark);
    if (lastUnended)
        *lastUnended = lastLineUnended(content, mark.size(), encoding);
    // Line by line where a line break is one byte, so that a large file is never held as one text.
    const bool wide = isWide(encoding);
    const QString text = wide ? decodeText(content.mid(mark.size()), encoding) : QString();
    const qsizetype size = wide ? text.size() : content.size();
    const auto at = [&](qsizetype i) { return wide ? text[i].unicode() : char16_t(static_cast<unsigned char>(content[i])); };
    const auto line = [&](qsizetype from, qsizetype to) {
        return wide ? text.mid(from, to - from) : decodeText(content.mid(from, to - from), encoding);
    };
    QStringList lines;
    qsizetype start = wide ? 0 : mark.size();
    for (qsizetype i = start; i < size; ++i) {
        if (!isBreak(at(i)))
            continue;
        lines << line(start, i);
        if (at(i) == u'\r' && i + 1 < size && at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < size)
        lines << line(start, size);
    return lines;
}

bool isTornLine(const QString& line)
{
    if (line.contains(QChar(0)))
        return true;
    int fields = 1;
    bool quoted = false;
    for (const QChar c : line) {
        if (c == QLatin1Char('\''))
            quoted = !quoted;
        else if (c == QLatin1Char(';') && !quoted)
            ++fields;
    }
    // Its quoting left open; or a reading's line, its fields quoted, cut off at a field's end.
    return quoted || (line.startsWith(QLatin1Char('\'')) && fields < kReadingFields);
}

QString shownTornLine(const QString& line)
{
    static const QRegularExpression nulRun(QStringLiteral("\\x{0}+"));
    QString shown = line;
    QRegularExpressionMatch run;
    for (qsizetype at = 0; (run = nulRun.match(shown, at)).hasMatch();) {
        const QString named = QStringLiteral("[%1 bytes nulos]").arg(run.capturedLength());
        shown.replace(run.capturedStart(), run.capturedLength(), named);
        at = run.capturedStart() + named.size();
    }
    return shown;
}

bool CsvAppender::open(const QString& fileName, QString* error, const EarlierCsvWrite& earlier)
{
    mRewrite.reset();
    mTornLine.clear();
    mEarlierLinesFound = 0;
    mFile.close();
    mFile.setFileName(fileName);
    const auto failed = [&] {
        if (error && mFile.error() != QFileDevice::NoError)
            *error = mFile.errorString();
        mFile.close();
        return false;
    };
    // A new file holds the header before any line goes in, so that an append never has to create it.
    if (!QFileInfo::exists(fileName)
        && !storage::replaceFile(fileName, encodeText(csvHeaderLine() + kLineBreak, Encoding::Ansi)))
        return false;
    // Unbuffered, so that a failed append leaves no stale buffer that would block the cut-back.
    if (!mFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return failed();
    mEncoding = encodingOf(mFile.read(3), &mMark);
    if (earlier.offset >= 0 && !settle(earlier))
        return failed();
    const qint64 size = mFile.size();
    const QByteArray breakBytes = encodeText(kLineBreak, mEncoding);
    if (size == mMark.size())
        return true;
    // Only the last line is read when the file ends as it should, so an append costs the same
    // at any file size.
    const bool endsAsItShould = size >= mMark.size() + breakBytes.size() && mFile.seek(size - breakBytes.size())
                                && mFile.read(breakBytes.size()) == breakBytes
                                && !(isWide(mEncoding) && (size - mMark.size()) % 2 != 0);
    if (!(endsAsItShould ? cutLastLineHoldingNul(size - breakBytes.size()) : repairEnd()))
        return failed();
    // A file of NUL bytes alone is one whose blocks a power cut left unwritten, its header's
    // among them: it gets the header again, as a new file does.
    static const QRegularExpression nulBytesAlone(QStringLiteral("^\\[\\d+ bytes nulos\\]$"));
    const QByteArray header = encodeText(csvHeaderLine() + kLineBreak, Encoding::Ansi);
    if (mFile.size() == 0 && nulBytesAlone.match(mTornLine).hasMatch() && appendInPlace(mFile, header, error) != header.size())
        return failed();
    return true;
}

bool CsvAppender::cutLastLineHoldingNul(qint64 lineEnd)
{
    // Back from the end, a block at a time, to the line break before the last line.
    for (qint64 span = 4096;; span *= 2) {
        qint64 from = std::max<qint64>(mMark.size(), lineEnd - span);
        if (isWide(mEncoding))
            from += (from - mMark.size()) % 2;
        const QByteArray tail = readFrom(from, lineEnd - from);
        if (tail.size() != lineEnd - from)
            return false;
        const qsizetype start = lastLineStart(tail, 0, mEncoding);
        if (start == 0 && from > mMark.size())
            continue;
        const QString last = decodeText(tail.mid(start), mEncoding);
        if (!last.contains(QChar(0)))
            return true;
        mTornLine = shownTornLine(last);
        return cutTo(from + start);
    }
}

bool CsvAppender::settle(const EarlierCsvWrite& earlier)
{
    const QByteArray expected = encode(earlier.lines);
    const qint64 size = mFile.size();
    if (size < earlier.offset)
        return true; // shorter than where it went: nothing of it is there
    const QByteArray there = readFrom(earlier.offset, std::min<qint64>(size - earlier.offset, expected.size()));
    if (size - earlier.offset > expected.size()) {
        // More follows it: it was written whole, or what is there is not its.
        if (there == expected)
            mEarlierLinesFound = int(earlier.lines.size());
        return true;
    }
    // A part of it at most: a power cut may have left any of its blocks unwritten, as NUL bytes.
    qsizetype same = 0;
    while (same < there.size() && there[same] == expected[same])
        ++same;
    for (qsizetype at = same; at < there.size(); ++at) {
        if (there[at] != '\0' && there[at] != expected[at])
            return true; // not its bytes: left to the end's repair
    }
    qint64 whole = 0;
    for (const QString& line : earlier.lines) {
        const qint64 lineSize = encode(QStringList{line}).size();
        if (whole + lineSize > same)
            break;
        whole += lineSize;
        ++mEarlierLinesFound;
    }
    if (earlier.offset + whole == size)
        return true;
    // Its lines from the first one not whole are written again; the log names that one.
    const QString cut = decodeText(there.mid(whole), mEncoding);
    mTornLine = shownTornLine(cut.left(cut.indexOf(QRegularExpression(QStringLiteral("[\r\n]")))));
    return cutTo(earlier.offset + whole);
}

bool CsvAppender::repairEnd()
{
    if (!mFile.seek(0))
        return false;
    const QByteArray content = mFile.readAll();
    if (mFile.error() != QFileDevice::NoError)
        return false;
    QByteArray whole = content;
    const qsizetype unit = isWide(mEncoding) ? 2 : 1;
    if (lastLineUnended(content, mMark.size(), mEncoding)) {
        const qsizetype start = lastLineStart(content, mMark.size(), mEncoding);
        const QString last = decodeText(content.mid(start), mEncoding);
        if (isTornLine(last) || (isWide(mEncoding) && (content.size() - mMark.size()) % 2 != 0)) {
            mTornLine = shownTornLine(last);
            whole = content.left(start);
        }
    } else if (content.size() > mMark.size()) {
        // A last line ended by LF or CR alone is no whole record either where it holds NUL bytes.
        const QByteArray lines = content.chopped(unit);
        const qsizetype start = lastLineStart(lines, mMark.size(), mEncoding);
        const QString last = decodeText(lines.mid(start), mEncoding);
        if (last.contains(QChar(0))) {
            mTornLine = shownTornLine(last);
            whole = content.left(start);
        }
    }
    mKeptSize = whole.size();
    mBreakMissing = whole.size() > mMark.size() && !isBreak(lastUnit(whole, mEncoding));
    const QByteArray breakBytes = encodeText(kLineBreak, mEncoding);
    if (whole.size() == mMark.size() || whole.endsWith(breakBytes)) {
        // What is left ends as it should: only the torn line goes.
        return cutTo(whole.size());
    }
    // Lines ended by LF or CR alone, or a whole last line without its CR LF: the first append writes
    // the file anew with CR LF after every line, so that a failed one leaves it as it was.
    mRewrite = readCsvLines(whole);
    mRewriteSize = mMark.size() + encode(*mRewrite).size();
    return true;
}

QByteArray CsvAppender::encode(const QStringList& lines) const { return encodeLines(lines).bytes; }

CsvAppender::Encoded CsvAppender::encodeLines(const QStringList& lines) const
{
    // Line by line, so that many lines are never held as one text on their way.
    const QByteArray lineBreak = encodeText(kLineBreak, mEncoding);
    Encoded encoded;
    encoded.lines = lines;
    qsizetype size = 0;
    for (const QString& line : lines)
        size += line.size() + lineBreak.size();
    encoded.bytes.reserve(isWide(mEncoding) ? 2 * size : size);
    encoded.ends.reserve(lines.size());
    for (const QString& line : lines) {
        encoded.bytes += encodeText(line, mEncoding) + lineBreak;
        encoded.ends << encoded.bytes.size();
    }
    return encoded;
}

int CsvAppender::linesHeld(const Encoded& lines, qint64 held) const
{
    int whole = 0;
    while (whole < lines.ends.size() && lines.ends[whole] <= held)
        ++whole;
    if (whole == lines.ends.size())
        return whole;
    // A line there without its whole line break stays a line, as the next open finds it, unless
    // it is what an interrupted write leaves (a torn code unit, a torn line), which that cuts off.
    const qint64 start = whole > 0 ? lines.ends[whole - 1] : 0;
    const qint64 textEnd = lines.ends[whole] - encodeText(kLineBreak, mEncoding).size();
    const bool tornUnit = isWide(mEncoding) && (held - start) % 2 != 0;
    return held >= textEnd && !tornUnit && !isTornLine(lines.lines[whole]) ? whole + 1 : whole;
}

QStringList CsvAppender::asStored(const QStringList& lines) const
{
    QStringList stored;
    for (const QString& line : lines)
        stored << decodeText(encodeText(line, mEncoding), mEncoding);
    return stored;
}

qint64 CsvAppender::end() const { return mRewrite ? mRewriteSize : mFile.size(); }

int CsvAppender::append(const Encoded& lines, QString* error)
{
    if (!mRewrite)
        return linesHeld(lines, appendInPlace(mFile, lines.bytes, error));
    const int all = int(lines.lines.size());
    const qint64 oldSize = mFile.size();
    const QString fileName = mFile.fileName();
    mFile.close();
    const QByteArray rewritten = mMark + encode(*mRewrite) + lines.bytes;
    // A failure after the new file took the old one's place (its folder's flush) leaves it there.
    const auto inItsPlace = [&] {
        QByteArray content;
        return QFileInfo(fileName).size() == rewritten.size()
               && platform::readWholeFile(fileName, content) == platform::ReadOutcome::Read && content == rewritten;
    };
    if (!storage::replaceFile(fileName, rewritten, storage::InPlace::Never) && !inItsPlace()) {
        // Where the folder takes no new file, the file is not rewritten where it lies, which a crash
        // part way would leave a mix of old and new lines: the lines go after the old ones, as a
        // plain append does, their line break first where the last line lacks one, a torn one cut off.
        const bool unchanged = QFileInfo(fileName).size() == oldSize;
        if (unchanged && mFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered) && (oldSize == mKeptSize || cutTo(mKeptSize))) {
            const QByteArray lineBreak = mBreakMissing ? encodeText(kLineBreak, mEncoding) : QByteArray();
            const qint64 held = appendInPlace(mFile, lineBreak + lines.bytes, error);
            if (held == lineBreak.size() + lines.bytes.size()) {
                mRewrite.reset();
                return all;
            }
            mFile.close();
            return linesHeld(lines, std::max<qint64>(0, held - lineBreak.size()));
        }
        if (error && error->isEmpty() && !mFile.isOpen() && !mFile.open(QIODevice::ReadWrite))
            *error = mFile.errorString();
        mFile.close();
        return 0;
    }
    // The lines are on the disk: that holds whatever happens to the file next. One refused here
    // (another program opened the new file this moment) fails the next append, not this one.
    mRewrite.reset();
    mFile.open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    return all;
}

QByteArray CsvAppender::readFrom(qint64 offset, qint64 length)
{
    return mFile.seek(offset) ? mFile.read(length) : QByteArray();
}

bool CsvAppender::cutTo(qint64 size) { return mFile.resize(size) && platform::syncToDisk(mFile); }

bool appendCsvLine(const QString& fileName, const QString& line) { return appendCsvLines(fileName, {line}); }

bool appendCsvLines(const QString& fileName, const QStringList& lines, QString* error, QString* tornLine)
{
    CsvAppender file;
    const bool opened = file.open(fileName, error);
    if (tornLine)
        *tornLine = file.tornLine();
    return opened && file.append(file.encodeLines(lines), error) == lines.size();
}
