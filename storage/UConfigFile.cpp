/*
 * Reads and changes single settings in a text file of key and value lines. Reading and writing
 * both fetch the whole file through readWhole, which waits out another program's hold and settles
 * an interrupted rewrite, then split it into lines and compare keys with configKeyOf. A change
 * rebuilds the full text and hands it to storage::replaceFile, so nothing is cached between calls.
 */
#include "storage/UConfigFile.h"

#include "platform/AnsiCodePage.h"
#include "platform/Dialogs.h"
#include "platform/DurableFile.h"
#include "storage/SafeWrite.h"

#include <QFile>
#include <QStringList>

namespace {

const QString kLineBreak = QStringLiteral("\r\n");

QStringList bannerLines()
{
    const QString frame = QStringLiteral("####") + QString(39, QLatin1Char(' ')) + QStringLiteral("#####");
    return {frame, QStringLiteral("#### Arquivo de Configuração Tactilumen    #####"),
            QStringLiteral("#### Tactilumen Sistemas, por Equipe Lumen #####"), frame};
}

// Lines end at LF or CR LF; a last line without a break is a line too.
QStringList splitLines(const QString& text)
{
    // "a\r\nb\n" splits into "a\r", "b" and "", and gives "a" and "b". Only one empty end piece is
    // dropped, so blank lines at the end survive a rewrite; empty text gives no lines.
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

// Cuts at the first space only, so a value may hold spaces itself: "Nome: a b" gives "a b".
QString valueOf(const QString& line) { return line.mid(line.indexOf(QLatin1Char(' ')) + 1); }

} // namespace

QString configKeyOf(const QString& line)
{
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    return space < 0 ? QString() : line.left(space);
}

namespace {

// The whole file, tried again for a while where another program holds it.
bool readWhole(const QString& path, QByteArray& bytes, QString* error)
{
    const auto attempt = [&] {
        switch (platform::readWholeFile(path, bytes, error)) {
        case platform::ReadOutcome::Read:
            return storage::Attempt::Done;
        case platform::ReadOutcome::Busy:
            return storage::Attempt::Held;
        case platform::ReadOutcome::Failed:
            break;
        }
        return storage::Attempt::Failed;
    };
    if (storage::retryWhileHeld(path, storage::Access::Reading, attempt) != storage::Attempt::Done)
        return false;
    // Only the bytes in memory are settled; the file on the disk stays as it is until something
    // writes it.
    bytes = storage::settledContent(bytes); // a rewrite in place that a crash cut off
    return true;
}

} // namespace

QString readConfigFile(const QString& directory, const QString& key, const QString& defaultText,
                       platform::Dialogs& dialogs, bool* failed)
{
    const QString path = directory + pConfigFileName;
    if (!QFile::exists(path))
        return defaultText;
    QByteArray bytes;
    QString error;
    if (!readWhole(path, bytes, &error)) {
        dialogs.showMessage(QStringLiteral("error: ") + error);
        // Set only on failure and never cleared, so the caller must start it at false.
        if (failed)
            *failed = true;
        return {};
    }
    for (const QString& line : splitLines(platform::fromAnsi(bytes))) {
        if (configKeyOf(line) == key)
            return valueOf(line);
    }
    return defaultText;
}

void writeConfigFile(const QString& directory, const QString& key, const QString& value)
{
    const QString path = directory + pConfigFileName;
    if (!QFile::exists(path) && !CreateConfigFile(directory, pConfigFileName))
        return;
    QByteArray bytes;
    // Stopping here matters: going on with empty bytes would replace all settings with this one.
    if (!readWhole(path, bytes, nullptr))
        return;

    // The key must hold no space, since configKeyOf stops at the first one: such a key would match
    // no line and be appended again at each call. An empty key would match every line without a
    // space, blank ones included.
    const QString setting = key + QLatin1Char(' ') + value;
    QString content;
    bool matched = false;
    for (const QString& line : splitLines(platform::fromAnsi(bytes))) {
        const bool isKey = configKeyOf(line) == key;
        matched = matched || isKey;
        // Other lines keep their text and order. Setting "A:" to 5 in "A: 1", "B: 2", "A: 3" gives
        // "A: 5", "B: 2", "A: 5".
        content += (isKey ? setting : line) + kLineBreak;
    }
    if (!matched)
        content += setting + kLineBreak;
    storage::replaceFile(path, platform::toAnsi(content));
}

bool CreateConfigFile(const QString& directory, const QString& fileName)
{
    return storage::replaceFile(directory + fileName, platform::toAnsi(bannerLines().join(kLineBreak) + kLineBreak));
}
