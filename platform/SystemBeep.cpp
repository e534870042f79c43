/*
 * Plays the system's alert sound; only the Windows branch uses the type it is given.
 */
#include "platform/SystemBeep.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <QApplication>
#endif

namespace platform {

#if defined(_WIN32)
void systemBeep(unsigned type) { MessageBeep(type); }
#else
void systemBeep(unsigned) { QApplication::beep(); }
#endif

} // namespace platform
