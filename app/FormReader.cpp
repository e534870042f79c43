// The reader's identity and status, and erasing its templates.
#include "app/UFormPrincipal.h"

#include "reader/TactilumenLib.h"

namespace {

// Releases the library on every way out of the identity read.
struct TerminateOnExit {
    TerminateOnExit() = default;
    TerminateOnExit(const TerminateOnExit&) = delete;
    TerminateOnExit& operator=(const TerminateOnExit&) = delete;
    ~TerminateOnExit() { CIDBio::Terminate(); }
};

} // namespace

QString TFormPrincipal::DadosLeitor()
{
    const QString noReport;
    const TerminateOnExit terminate;
    const auto warn = [this] {
        mServices.dialogs->messageBox(QStringLiteral("Erro no leitor: ") + CIDBio::GetErrorMessage(Ret),
                                      QStringLiteral("Atenção"), platform::MB_OK | platform::MB_ICONWARNING);
    };
    Ret = CIDBio::Init();
    if (toInt(Ret) < 0) {
        warn();
        return noReport;
    }
    bio = std::make_unique<CIDBio>();
    version.clear();
    serialNumber.clear();
    model.clear();
    Ret = bio->GetDeviceInfo(version, serialNumber, model);
    if (Ret != RetCode::SUCCESS) {
        warn();
        return noReport;
    }
    setPanelText(0, model + QStringLiteral(" Ok"));
    setPanelText(1, QStringLiteral("idBIO: ") + serialNumber);
    return QStringLiteral("Versão Firmware: ") + version + QStringLiteral("\r\nNº Serial: ") + serialNumber
           + QStringLiteral("\r\nModelo: ") + model;
}

void TFormPrincipal::GetBioIDInfo() { AddLog(QStringLiteral("Report do idBIO: \r\n") + DadosLeitor(), true); }

bool TFormPrincipal::VerificaStatusidBIO()
{
    Ret = VerificaLeitor();
    return Ret == RetCode::SUCCESS;
}

void TFormPrincipal::Status1Click()
{
    if (VerificaStatusidBIO()) {
        GetBioIDInfo();
        AddLog(QStringLiteral("Dispositivo iDBio está conectado !"), false);
        setPanelText(0, QStringLiteral("Status: iDBio ok"));
        mServices.dialogs->beep(platform::MB_OK);
    } else {
        AddLog(QStringLiteral("Status: ") + CIDBio::GetErrorMessage(Ret), false);
        setPanelText(0, QStringLiteral("idBIO ?"));
    }
}

void TFormPrincipal::ApgarDigitaisnoidBIO1Click()
{
    const int answer = mServices.dialogs->messageBox(
        QStringLiteral("Deseja apagar TODAS as templates de digitais do idBIO ?"), QStringLiteral("Apagando Templates"),
        platform::MB_YESNO);
    if (answer != platform::IDYES)
        return;
    // The call needs no identity read first: the binding holds no data.
    CIDBio unread;
    const RetCode erased = (bio ? *bio : unread).DeleteAllTemplates();
    mServices.dialogs->showMessage(erased == RetCode::SUCCESS
                                       ? QStringLiteral("Todos os templates apagados com sucesso !")
                                       : QStringLiteral("Não foi possível apagar as templates da memória !"));
}
