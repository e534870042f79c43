#pragma once

class QCoreApplication;

namespace platform {

// Lets the standard buttons of message boxes speak the system's language.
void installSystemTranslations(QCoreApplication& app);

} // namespace platform
