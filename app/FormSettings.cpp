// The settings file and the local CSV store, seen from the window.
#include "app/UFormPrincipal.h"

#include "app/SpinEdit.h"
#include "platform/ProgramInfo.h"
#include "platform/TextValues.h"
#include "storage/CsvStore.h"
#include "storage/UConfigFile.h"

#include <QCheckBox>
#include <QFile>
#include <QLineEdit>

void TFormPrincipal::LoadConfig()
{
    const QString& directory = mServices.programDirectory;
    if (!QFile::exists(directory + pConfigFileName) && !CreateConfigFile(directory, pConfigFileName)) {
        mServices.dialogs->showMessage(platform::nativePath(directory) + QLatin1Char('\n') + pConfigFileName
                                       + QStringLiteral("\nConfig not found"));
        return;
    }
    const auto read = [&](const QString& key, const QString& defaultText) {
        return readConfigFile(directory, key, defaultText, *mServices.dialogs);
    };
    // A text that does not convert stops the loading here; the keys after it stay as they were.
    edServer->setText(read(QStringLiteral("edServer:"), kDefaultServer));
    edPorta->setText(read(QStringLiteral("edPorta:"), QStringLiteral("8077")));
    chAutoPost->setChecked(platform::textToBool(read(QStringLiteral("chAutoPost:"), QStringLiteral("true"))));
    chAutoCaptura->setChecked(platform::textToBool(read(QStringLiteral("chAutoCaptura:"), QStringLiteral("false"))));
    chAddidBIO->setChecked(platform::textToBool(read(QStringLiteral("chAddidBIO:"), QStringLiteral("false"))));
    chSaveCSV->setChecked(platform::textToBool(read(QStringLiteral("chSaveCSV:"), QStringLiteral("false"))));
    spTemporizador->setSpinValue(platform::textToInt(read(QStringLiteral("spTemporizador:"), QStringLiteral("5"))));
}

void TFormPrincipal::SaveConfig()
{
    const QString& directory = mServices.programDirectory;
    writeConfigFile(directory, QStringLiteral("edServer:"), edServer->text());
    writeConfigFile(directory, QStringLiteral("edPorta:"), edPorta->text());
    writeConfigFile(directory, QStringLiteral("chAutoPost:"), platform::boolToText(chAutoPost->isChecked()));
    writeConfigFile(directory, QStringLiteral("chAutoCaptura:"), platform::boolToText(chAutoCaptura->isChecked()));
    writeConfigFile(directory, QStringLiteral("chAddidBIO:"), platform::boolToText(chAddidBIO->isChecked()));
    writeConfigFile(directory, QStringLiteral("chSaveCSV:"), platform::boolToText(chSaveCSV->isChecked()));
    writeConfigFile(directory, QStringLiteral("spTemporizador:"), QString::number(spTemporizador->spinValue()));
}

bool TFormPrincipal::SaveAsCsv(const QString& mIDBio, const QString& mID, const QString& mTemplate)
{
    const QString mFileName = mServices.programDirectory + pCSVfilename;
    const QDateTime now = mServices.clock->now();
    const CsvBacklog::Outcome saved = mCsvBacklog.append(
        mFileName,
        csvLine({mIDBio, mID, mTemplate, mServices.formats.shortDate(now.date()), mServices.formats.longTime(now.time())}));
    // A file held by another program must not silently lose the reading: it is kept, and the
    // log says so once for each stretch the file stays refused.
    if (saved.keptWritten > 0)
        AddLog(QStringLiteral("Leituras guardadas gravadas no idbio.csv: ") + QString::number(saved.keptWritten), false);
    if (saved.startedKeeping)
        AddLog(QStringLiteral("idbio.csv não pode ser gravado agora (") + saved.reason
                   + QStringLiteral("); as leituras ficam guardadas e serão gravadas quando o arquivo for liberado"),
               false);
    return saved.written;
}

void TFormPrincipal::SaveKeptReadings()
{
    const int left = mCsvBacklog.flush(mServices.programDirectory + pCSVfilename);
    if (left == 1)
        mServices.dialogs->showMessage(QStringLiteral("1 leitura não pôde ser salva em idbio.csv."));
    else if (left > 1)
        mServices.dialogs->showMessage(QString::number(left) + QStringLiteral(" leituras não puderam ser salvas em idbio.csv."));
}
