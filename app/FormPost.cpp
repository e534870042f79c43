// Posting the last template to the web server.
#include "app/UFormPrincipal.h"

#include <QLineEdit>
#include <QTabWidget>

void TFormPrincipal::PostTemplate()
{
    const QString sCodServerURI = buildPostUrl(edServer->text(), edPorta->text(), sLastRead, midBio, serialNumber);
    const std::optional<platform::HttpResult> posted =
        mServerCalls.run([client = &uniGUISrv, sCodServerURI] { return client->get(sCodServerURI); });
    // The system ends the program meanwhile: the post is left out; its reading is kept already.
    if (!posted)
        return;
    const platform::HttpResult& answer = *posted;
    if (answer.ok) {
        AddLog(answer.status == 200 ? QStringLiteral("Info. nova template postada no servidor com sucesso.")
                                    : QStringLiteral("Não foi possível postar template no servidor."),
               true);
    } else {
        mServices.dialogs->showMessage(QStringLiteral("Erro ao postar: ") + answer.error);
    }
    pgidBIO->setCurrentIndex(0);
}

void TFormPrincipal::btnPostClick() { postByHand(); }

void TFormPrincipal::PostarnoServidor1Click() { postByHand(); }

// A close that comes while the server is waited for happens once the post is done, as after a pass.
void TFormPrincipal::postByHand()
{
    const Operation post(*this, Operation::Meanwhile::CommandsDropped);
    PostTemplate();
}
