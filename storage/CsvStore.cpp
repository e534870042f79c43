#include "storage/CsvStore.h"

#include "platform/AnsiCodePage.h"
#include "platform/DurableFile.h"
#include "storage/SafeWrite.h"

#include <QFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

enum class Encoding { Ansi, Utf8, Utf16LE, Utf16BE };

struct TextForm {
    Encoding encoding = Encoding::Ansi;
    QByteArray mark; // the byte-order mark the file starts with
};

TextForm formOf(const QByteArray& head)
{
    if (head.startsWith("\xFF\xFE"))
        return {Encoding::Utf16LE, QByteArray("\xFF\xFE")};
    if (head.startsWith("\xFE\xFF"))
        return {Encoding::Utf16BE, QByteArray("\xFE\xFF")};
    if (head.startsWith("\xEF\xBB\xBF"))
        return {Encoding::Utf8, QByteArray("\xEF\xBB\xBF")};
    return {};
}

QByteArray encode(const QString& text, Encoding encoding)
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

QString decode(const QByteArray& bytes, Encoding encoding)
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

const QString kLineBreak = QStringLiteral("\r\n");

// Reads only the mark and the last bytes, so a reading costs the same at any file size.
bool endsWithLineBreak(QFile& file, const TextForm& form)
{
    const QByteArray breakBytes = encode(kLineBreak, form.encoding);
    const qint64 size = file.size();
    if (size < form.mark.size() + breakBytes.size())
        return false;
    const bool wide = form.encoding == Encoding::Utf16LE || form.encoding == Encoding::Utf16BE;
    if (wide && (size - form.mark.size()) % 2 != 0)
        return false; // a torn code unit: only a rewrite gives whole lines again
    if (!file.seek(size - breakBytes.size()))
        return false;
    return file.read(breakBytes.size()) == breakBytes;
}

bool appendInPlace(QFile& file, const QByteArray& bytes, QString* error)
{
    const qint64 oldSize = file.size();
    if (!file.seek(oldSize) || !storage::writeAll(file, bytes) || !platform::syncToDisk(file)) {
        if (error)
            *error = file.errorString();
        // A part of the line may have reached the file: cut it off again.
        file.resize(oldSize);
        return false;
    }
    return true;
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

QStringList readCsvLines(const QByteArray& content)
{
    const TextForm form = formOf(content.left(3));
    const QString text = decode(content.mid(form.mark.size()), form.encoding);
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('\r') && text[i] != QLatin1Char('\n'))
            continue;
        lines << text.mid(start, i - start);
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

bool appendCsvLine(const QString& fileName, const QString& line) { return appendCsvLines(fileName, {line}); }

bool appendCsvLines(const QString& fileName, const QStringList& lines, QString* error)
{
    const QString added = lines.join(kLineBreak) + kLineBreak;
    QFile file(fileName);
    const auto failed = [&] {
        if (error && file.error() != QFileDevice::NoError)
            *error = file.errorString();
        return false;
    };
    if (!file.exists())
        return storage::replaceFile(fileName, encode(csvHeaderLine() + kLineBreak + added, Encoding::Ansi));
    // Unbuffered, so that a failed append leaves no stale buffer that would block the cut-back.
    if (!file.open(QIODevice::ReadWrite | QIODevice::Unbuffered))
        return failed();
    const TextForm form = formOf(file.read(3));
    if (endsWithLineBreak(file, form))
        return appendInPlace(file, encode(added, form.encoding), error);

    // No final CR LF: the whole file is written anew, with CR LF after every line.
    if (!file.seek(0))
        return failed();
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return failed();
    file.close();
    const QStringList all = readCsvLines(content) + lines;
    return storage::replaceFile(fileName, form.mark + encode(all.join(kLineBreak) + kLineBreak, form.encoding));
}

int csvEndsWithLines(const QString& fileName, const QStringList& lines)
{
    QFile file(fileName);
    if (lines.isEmpty() || !file.open(QIODevice::ReadOnly))
        return 0;
    const TextForm form = formOf(file.read(3));
    const qint64 body = file.size() - form.mark.size();
    // The lines follow a line break of their own, or the file's start.
    const QByteArray lineEnd = encode(kLineBreak.right(1), form.encoding);
    for (int count = int(lines.size()); count > 0; --count) {
        const QByteArray tail = encode(lines.mid(0, count).join(kLineBreak) + kLineBreak, form.encoding);
        if (tail.size() > body)
            continue;
        const bool atStart = tail.size() == body;
        const qint64 from = file.size() - tail.size() - (atStart ? 0 : lineEnd.size());
        if (!file.seek(from))
            continue;
        const QByteArray found = file.readAll();
        if (found.endsWith(tail) && (atStart || found.startsWith(lineEnd)))
            return count;
    }
    return 0;
}
