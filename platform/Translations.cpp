/*
 * Installs Qt's own qtbase translation for the system locale; if none loads, the texts stay
 * untranslated.
 */
#include "platform/Translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace platform {

void installSystemTranslations(QCoreApplication& app)
{
    // Owned by app, since installTranslator takes no ownership and needs it alive.
    auto* translator = new QTranslator(&app);
    if (translator->load(QLocale::system(), QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

} // namespace platform
