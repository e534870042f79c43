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
    QStringList lines = text.split(QLatin1Char('\n'));
    if (lines.last().isEmpty())
        lines.removeLast();
    for (QString& line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    }
    return lines;
}

QString valueOf(const QString& line) { return line.mid(line.indexOf(QLatin1Char(' ')) + 1); }

} // namespace

QString configKeyOf(const QString& line)
{
    const qsizetype space = line.indexOf(QLatin1Char(' '));
    return space < 0 ? QString() : line.left(space);
}

QString readConfigFile(const QString& directory, const QString& key, const QString& defaultText,
                       platform::Dialogs& dialogs, bool* failed)
{
    const QString path = directory + pConfigFileName;
    if (!QFile::exists(path))
        return defaultText;
    QFile file(path);
    QByteArray bytes;
    const auto readWhole = [&] {
        if (!file.open(QIODevice::ReadOnly))
            return platform::heldByAnotherProgram(path) ? storage::Attempt::Held : storage::Attempt::Failed;
        bytes = file.readAll();
        return file.error() == QFileDevice::NoError ? storage::Attempt::Done : storage::Attempt::Failed;
    };
    if (storage::retryWhileHeld(path, readWhole) != storage::Attempt::Done) {
        dialogs.showMessage(QStringLiteral("error: ") + file.errorString());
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
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return;
    file.close();

    const QString setting = key + QLatin1Char(' ') + value;
    QString content;
    bool matched = false;
    for (const QString& line : splitLines(platform::fromAnsi(bytes))) {
        const bool isKey = configKeyOf(line) == key;
        matched = matched || isKey;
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
