// The program: one window that drives one fingerprint reader.
#include "app/DisplayLoss.h"
#include "app/UFormPrincipal.h"
#include "platform/ProcessEnd.h"
#include "platform/SharedLibrary.h"
#include "platform/Translations.h"

#include <QApplication>
#include <QSessionManager>

int main(int argc, char** argv)
{
    platform::restrictLibrarySearch(argv); // may start the program again: before anything else
    platform::catchEndRequests();
    platform::ignoreFileSizeLimitSignal();
    QApplication application(argc, argv);
    platform::installSystemTranslations(application);
    TFormPrincipal FormPrincipal;
    // The window's close is not the only way out: the system may end the session or the process.
    // Windows asks first (commitDataRequest), then ends the process soon after aboutToQuit.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &FormPrincipal,
                     [&FormPrincipal] { FormPrincipal.SaveAtSessionEnd(); }, Qt::DirectConnection);
    QObject::connect(&application, &QCoreApplication::aboutToQuit, &FormPrincipal,
                     [&FormPrincipal] { FormPrincipal.EndWithoutBox(); }, Qt::DirectConnection);
    platform::onEndRequest(&FormPrincipal, [&FormPrincipal] { FormPrincipal.EndWithoutBox(); });
    // The display going away ends the program too (X11), with what the session's end keeps saved.
    onDisplayLost([&FormPrincipal] { FormPrincipal.SaveAtSessionEnd(); });
    FormPrincipal.show();
    // Ended during the start-up, before the loop could run: the close has saved what it keeps.
    const int exitCode = FormPrincipal.endRequested() ? 0 : QApplication::exec();
    // The end left a reader or server call running (a capture waiting for its finger): what the
    // close keeps is saved, and the process does not wait for it.
    if (FormPrincipal.callUnderWay())
        platform::endProcessNow(exitCode);
    return exitCode;
}
