// The settings file and the local CSV store, seen from the window.
#include "app/UFormPrincipal.h"

#include "app/SpinEdit.h"
#include "platform/ProgramInfo.h"
#include "platform/TextValues.h"
#include "storage/CsvStore.h"
#include "storage/UConfigFile.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLineEdit>

void TFormPrincipal::LoadConfig()
{
    const QString& directory = mServices.programDirectory;
    mUnloadedSettings.clear();
    // A folder of that name is no settings file, and none can be made in its place.
    const QFileInfo file(directory + pConfigFileName);
    if (file.isDir() || (!file.exists() && !CreateConfigFile(directory, pConfigFileName))) {
        mServices.dialogs->showMessage(platform::nativePath(directory) + QLatin1Char('\n') + pConfigFileName
                                       + QStringLiteral("\nConfig not found"));
        return;
    }
    // A key whose read failed, or that the loading has not reached (a box of the loading may be
    // open when the system ends the program), holds the empty text or its design value, not the
    // operator's: the close must not write that over the file's value. A key whose text was read
    // but does not convert is written from its control, which the error box named.
    for (const auto& [key, text] : settingTexts())
        mUnloadedSettings.insert(key, text);
    const auto load = [&](const QString& key, const QString& defaultText, const auto& apply) {
        bool failed = false;
        const QString text = readConfigFile(directory, key, defaultText, *mServices.dialogs, &failed);
        if (!failed)
            mUnloadedSettings.remove(key);
        apply(text);
        if (failed)
            mUnloadedSettings.insert(key, textOfSetting(key));
    };
    // A text that does not convert stops the loading here; the keys after it stay as they were.
    load(QStringLiteral("edServer:"), kDefaultServer, [&](const QString& text) { edServer->setText(text); });
    load(QStringLiteral("edPorta:"), QStringLiteral("8077"), [&](const QString& text) { edPorta->setText(text); });
    const auto check = [](QCheckBox* box) {
        return [box](const QString& text) { box->setChecked(platform::textToBool(text)); };
    };
    load(QStringLiteral("chAutoPost:"), QStringLiteral("true"), check(chAutoPost));
    load(QStringLiteral("chAutoCaptura:"), QStringLiteral("false"), check(chAutoCaptura));
    load(QStringLiteral("chAddidBIO:"), QStringLiteral("false"), check(chAddidBIO));
    load(QStringLiteral("chSaveCSV:"), QStringLiteral("false"), check(chSaveCSV));
    load(QStringLiteral("spTemporizador:"), QStringLiteral("5"),
         [&](const QString& text) { spTemporizador->setSpinValue(platform::textToInt(text)); });
}

QString TFormPrincipal::textOfSetting(const QString& key) const
{
    for (const auto& [settingKey, text] : settingTexts()) {
        if (settingKey == key)
            return text;
    }
    return {};
}

QList<std::pair<QString, QString>> TFormPrincipal::settingTexts() const
{
    return {
        {QStringLiteral("edServer:"), edServer->text()},
        {QStringLiteral("edPorta:"), edPorta->text()},
        {QStringLiteral("chAutoPost:"), platform::boolToText(chAutoPost->isChecked())},
        {QStringLiteral("chAutoCaptura:"), platform::boolToText(chAutoCaptura->isChecked())},
        {QStringLiteral("chAddidBIO:"), platform::boolToText(chAddidBIO->isChecked())},
        {QStringLiteral("chSaveCSV:"), platform::boolToText(chSaveCSV->isChecked())},
        {QStringLiteral("spTemporizador:"), QString::number(spTemporizador->spinValue())},
    };
}

void TFormPrincipal::SaveConfig()
{
    for (const auto& [key, text] : settingTexts()) {
        // Not loaded and not changed by the operator since: the file keeps its own value.
        const auto unloaded = mUnloadedSettings.constFind(key);
        if (unloaded != mUnloadedSettings.constEnd() && *unloaded == text)
            continue;
        writeConfigFile(mServices.programDirectory, key, text);
    }
}

bool TFormPrincipal::SaveAsCsv(const QString& mIDBio, const QString& mID, const QString& mTemplate)
{
    const QDateTime now = mServices.clock->now();
    const CsvBacklog::Outcome saved = mCsvBacklog.append(
        csvLine({mIDBio, mID, mTemplate, mServices.formats.shortDate(now.date()), mServices.formats.longTime(now.time())}));
    LogKeptReadings(saved);
    return saved.written;
}

void TFormPrincipal::LogKeptReadings(const CsvBacklog::Outcome& outcome)
{
    if (outcome.keptWritten > 0) {
        AddLog(QStringLiteral("Leituras guardadas gravadas no idbio.csv: ") + QString::number(outcome.keptWritten), false);
        if (outcome.stillKept > 0)
            AddLog(QStringLiteral("Leituras ainda guardadas: ") + QString::number(outcome.stillKept), false);
    }
    // Once for each stretch the file stays refused, with the system's reason.
    if (outcome.startedKeeping)
        AddLog(QStringLiteral("idbio.csv não pode ser gravado agora (") + outcome.reason
                   + QStringLiteral("); as leituras ficam guardadas em ") + pKeptCSVfilename
                   + (outcome.heldByAnother ? QStringLiteral(" e serão gravadas quando o arquivo for liberado")
                                            : QStringLiteral(" e serão gravadas quando ele voltar a aceitar gravações")),
               false);
    for (const auto& [file, text] : outcome.tornLines)
        AddLog(QStringLiteral("Removida do fim de %1 uma linha incompleta, deixada por uma gravação interrompida: %2").arg(file, text),
               false);
    for (const auto& [file, text] : outcome.leftOutLines)
        AddLog(QStringLiteral("Não gravada no idbio.csv uma linha incompleta de %1, deixada por uma gravação interrompida: %2").arg(file, text),
               false);
    if (outcome.startedKeepingInMemory)
        AddLog(pKeptCSVfilename + QStringLiteral(" também não pode ser gravado (") + outcome.keptFileReason
                   + QStringLiteral("); as leituras que não couberem em nenhum dos dois se perdem ao fechar o programa"),
               false);
}

void TFormPrincipal::SaveKeptReadings()
{
    mCsvBacklog.flush();
    const int onDisk = mCsvBacklog.keptOnDisk();
    const int lost = mCsvBacklog.keptInMemory();
    // Nobody may be there to answer a box when the system ends the program; nothing on the disk
    // is lost by that.
    if (mEndingWithoutBox)
        return;
    if (onDisk == 1)
        mServices.dialogs->showMessage(QStringLiteral("1 leitura está guardada em ") + pKeptCSVfilename
                                       + QStringLiteral(" e será gravada no idbio.csv quando o arquivo for liberado."));
    else if (onDisk > 1)
        mServices.dialogs->showMessage(QString::number(onDisk) + QStringLiteral(" leituras estão guardadas em ") + pKeptCSVfilename
                                       + QStringLiteral(" e serão gravadas no idbio.csv quando o arquivo for liberado."));
    if (lost == 1)
        mServices.dialogs->showMessage(QStringLiteral("1 leitura não pôde ser salva em idbio.csv."));
    else if (lost > 1)
        mServices.dialogs->showMessage(QString::number(lost) + QStringLiteral(" leituras não puderam ser salvas em idbio.csv."));
}
