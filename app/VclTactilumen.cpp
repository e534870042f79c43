// The program: one window that drives one fingerprint reader.
#include "app/UFormPrincipal.h"
#include "platform/SharedLibrary.h"
#include "platform/Translations.h"

#include <QApplication>

int main(int argc, char** argv)
{
    platform::restrictLibrarySearch();
    QApplication application(argc, argv);
    platform::installSystemTranslations(application);
    TFormPrincipal FormPrincipal;
    FormPrincipal.show();
    return QApplication::exec();
}
