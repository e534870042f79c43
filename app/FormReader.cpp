// The reader's identity and status, and erasing its templates.
#include "app/UFormPrincipal.h"

#include "reader/TactilumenLib.h"

QString TFormPrincipal::DadosLeitor()
{
    const QString noReport;
    // No value means the call was abandoned because the program is ending: nothing is stored and
    // no box opens.
    const std::optional<DeviceIdentity> identity = mReader.run(readDeviceIdentity);
    if (!identity)
        return noReport;
    Ret = identity->code;
    const auto warn = [this, &identity] {
        mServices.dialogs->messageBox(QStringLiteral("Erro no leitor: ") + identity->message, QStringLiteral("Atenção"),
                                      platform::MB_OK | platform::MB_ICONWARNING);
    };
    // Leaving here keeps version, serialNumber and model as an earlier call set them.
    if (!identity->asked) {
        warn();
        return noReport;
    }
    bio = std::make_unique<CIDBio>();
    // Stored before the code is checked, so an identity that came with an error replaces the
    // earlier one too. serialNumber later goes into the CSV lines and the post's URL.
    version = identity->version;
    serialNumber = identity->serialNumber;
    model = identity->model;
    if (Ret != RetCode::SUCCESS) {
        warn();
        return noReport;
    }
    setPanelText(0, model + QStringLiteral(" Ok"));
    setPanelText(1, QStringLiteral("idBIO: ") + serialNumber);
    return QStringLiteral("Versão Firmware: ") + version + QStringLiteral("\r\nNº Serial: ") + serialNumber
           + QStringLiteral("\r\nModelo: ") + model;
}

// The report is built before AddLog runs, so a warning box is answered while the old log still
// stands. The log is then emptied even if the report came back empty.
void TFormPrincipal::GetBioIDInfo() { AddLog(QStringLiteral("Report do idBIO: \r\n") + DadosLeitor(), true); }

// False both when the reader answers with an error and when the call is abandoned; in the second
// case Ret keeps its earlier code.
bool TFormPrincipal::VerificaStatusidBIO()
{
    const std::optional<RetCode> status = mReader.run(VerificaLeitor);
    if (!status)
        return false;
    Ret = *status;
    return Ret == RetCode::SUCCESS;
}

void TFormPrincipal::Status1Click()
{
    const Operation status(*this, Operation::Meanwhile::CommandsHeld);
    if (VerificaStatusidBIO()) {
        GetBioIDInfo();
        AddLog(QStringLiteral("Dispositivo iDBio está conectado !"), false);
        // Replaces the model name that DadosLeitor puts in this panel when it succeeds.
        setPanelText(0, QStringLiteral("Status: iDBio ok"));
        mServices.dialogs->beep(platform::MB_OK);
    } else if (const std::optional<QString> reason = mReader.run([code = Ret] { return errorMessageOf(code); })) {
        AddLog(QStringLiteral("Status: ") + *reason, false);
        setPanelText(0, QStringLiteral("idBIO ?"));
    }
}

void TFormPrincipal::ApgarDigitaisnoidBIO1Click()
{
    // While its boxes ask, no pass starts and no command runs inside their own loops.
    const Operation erase(*this, Operation::Meanwhile::CommandsHeld);
    const int answer = mServices.dialogs->messageBox(
        QStringLiteral("Deseja apagar TODAS as templates de digitais do idBIO ?"), QStringLiteral("Apagando Templates"),
        platform::MB_YESNO);
    // A close asked for while the box is open is put off by the running operation but sets
    // mClosing at once, so even a Yes then erases nothing.
    if (answer != platform::IDYES || mClosing)
        return;
    // The call needs no identity read first: the binding holds no data.
    const std::optional<RetCode> erased = mReader.run(EraseAllTemplates);
    if (!erased)
        return;
    mServices.dialogs->showMessage(*erased == RetCode::SUCCESS
                                       ? QStringLiteral("Todos os templates apagados com sucesso !")
                                       : QStringLiteral("Não foi possível apagar as templates da memória !"));
}
