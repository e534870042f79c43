// The program: one window that drives one fingerprint reader.
#include "app/UFormPrincipal.h"
#include "platform/Translations.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    platform::installSystemTranslations(application);
    TFormPrincipal FormPrincipal;
    FormPrincipal.show();
    return QApplication::exec();
}
