// The capture cycle: one reading from prompt to result, and its re-arming for continuous capture.
#include "app/UFormPrincipal.h"

#include "app/SpinEdit.h"
#include "platform/Errors.h"
#include "reader/TactilumenLib.h"

#include <QCheckBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QToolButton>

#include <optional>

namespace {

const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

QString messageOf(const std::exception& error)
{
    if (const auto* own = dynamic_cast<const platform::Error*>(&error))
        return own->message();
    return QString::fromLocal8Bit(error.what());
}

// A new finger stored in the reader: its ID, or -1.
struct Enrolment {
    int id = -1;
    bool unknown = false; // cut, and the identification that followed did not tell
};

// An enrolment that the helper's end cut may have stored the finger all the same: the
// identification that follows tells (nullopt: it was abandoned, the program ending).
Enrolment afterCutEnrolment(const std::optional<int>& found)
{
    if (!found || *found == kIdentifyUnfinished)
        return {-1, true};
    return {*found >= 0 ? *found : -1};
}

} // namespace

void TFormPrincipal::ReadFingerPrint()
{
    const Operation pass(*this, Operation::Meanwhile::CommandsDropped);
    // "Menu" comes back on every way out of a pass, before a close that came meanwhile happens.
    const auto passEnds = qScopeGuard([this] { btnNewTemplate->setEnabled(true); });
    setLabelStatus(kBlue, QStringLiteral("Coloque o dedo no leitor"));
    AddLog(QStringLiteral("Aguardando leitura..."), true);
    ReadingStatus(pNoRead);
    setPanelText(1, QStringLiteral("Scaneando..."));
    handleMessages();
    // A reading that brought no template, or one the library could not identify.
    const auto noReading = [this] {
        sLastRead.clear();
        midBio = -1;
        ReadingStatus(pReaderror);
        setLabelStatus(kRed, QStringLiteral("Time out na Leitura"));
        setPanelText(1, QStringLiteral("Time out..."));
        handleMessages();
        RedigitalizarAgora();
    };

    try {
        btnPost->setEnabled(false);
        btnNewTemplate->setEnabled(false);
        handleMessages();
        // The system ends the program: no reading is begun that it would have to wait for.
        if (mEndingWithoutBox)
            return;

        const std::optional<QString> captured = mReader.run([] {
            RetCode retCodeStatus = RetCode::SUCCESS;
            QString msgStatus;
            return RetornarDigital(retCodeStatus, msgStatus);
        });
        // The system ends the program meanwhile: the reading is abandoned with it.
        if (!captured)
            return;
        sLastRead = *captured;

        if (sLastRead.isEmpty()) {
            noReading();
            return;
        }

        int midNewTemplateID = 0;
        const std::optional<int> matched = mReader.run([read = sLastRead] { return scanidBIO(read); });
        if (!matched)
            return;
        const int midMatch = *matched;
        // Not knowing whether the finger is stored, the pass keeps nothing of it: it could be a copy.
        if (midMatch == kIdentifyUnfinished) {
            AddLog(QStringLiteral("A biblioteca do leitor parou antes de identificar a digital: nada foi gravado nem enviado."),
                   false);
            noReading();
            return;
        }
        ++mLeituras;
        const bool enrolling = midMatch < 0 && chAddidBIO->isChecked();
        if (enrolling) {
            // Once stored in the reader, the finger's ID must reach idbio.csv: an end that comes
            // meanwhile waits for it.
            const std::optional<int> stored = mReader.finish([read = sLastRead] { return SaveNewTemplate(read); });
            if (!stored)
                return;
            // The search that follows a cut one is not waited for by an end: the line goes out
            // as unknown rather than late.
            const Enrolment enrolled = *stored == kEnrolUnfinished
                                           ? afterCutEnrolment(mReader.run([read = sLastRead] { return scanidBIO(read); }))
                                           : Enrolment{*stored};
            midNewTemplateID = enrolled.id;
            if (enrolled.unknown)
                AddLog(QStringLiteral("Não se sabe se o leitor gravou a digital: a biblioteca do leitor parou durante o "
                                      "cadastro e de novo ao procurá-la."),
                       false);
            AddLog(QStringLiteral("Nova digital + do idBIO: #") + QString::number(midNewTemplateID), false);
        } else {
            AddLog(QStringLiteral("Digital já na #ID ") + QString::number(midMatch), false);
        }
        // The ID the server gets names the template just read in the reader, or -1.
        midBio = midMatch >= 0 ? midMatch : enrolling ? midNewTemplateID : -1;
        if (chSaveCSV->isChecked() && SaveAsCsv(serialNumber, QString::number(midNewTemplateID), sLastRead))
            AddLog(QStringLiteral("Salvo no arquivo CSV Local ") + QString::number(midMatch), false);
        ReadingStatus(pReadOk);
        setLabelStatus(kGreen, QStringLiteral("Digital lida com sucesso !"));
        handleMessages();
        AddLog(QStringLiteral("Qnt IDs Lidas : ") + QString::number(mLeituras), false);
        setPanelText(1, QStringLiteral("Qnt Digitais lidas: ") + QString::number(mLeituras));
        pgidBIO->setCurrentIndex(1);
        // Where the system ends the program it must end in time: the post is left out.
        if (chAutoPost->isChecked() && !mEndingWithoutBox)
            PostTemplate();
        btnPost->setEnabled(true);
        timerlimpa->setEnabled(true);
        RedigitalizarAgora();
    } catch (const std::exception& error) {
        // Continuous capture stops here: the pass does not re-arm.
        ReadingStatus(pReaderror);
        AddLog(QStringLiteral("Erro: ") + messageOf(error), false);
        btnPost->setEnabled(true);
        pgidBIO->setCurrentIndex(1);
    }
}

void TFormPrincipal::RedigitalizarAgora()
{
    if (!chAutoCaptura->isChecked() || mClosing)
        return;
    AddLog(QStringLiteral("Aguardando novamente..."), false);
    pgidBIO->setCurrentIndex(0);
    Redigitalizar->setEnabled(true);
    handleMessages();
    AddLog(QStringLiteral("Temporizando ") + QString::number(spTemporizador->spinValue()) + QStringLiteral("  segundos..."),
           false);
}

void TFormPrincipal::RedigitalizarTimer()
{
    // A tick during an operation (a pass asked for by hand while the wait was armed, a reader
    // command) starts no pass inside it: the wait stays armed, and its next tick starts the pass.
    if (mOperationRunning || mClosing)
        return;
    Redigitalizar->setEnabled(false);
    ReadFingerPrint();
}
