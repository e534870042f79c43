#pragma once

#include <QByteArray>
#include <QString>

namespace platform {

// The system's 8-bit ("ANSI") code page: the files and the reader library speak it.
// Windows: the active code page. Elsewhere: the locale's code set when it is single-byte,
// otherwise Windows-1252, so files match those of a Western-European or Brazilian workstation.
QString ansiCodePageName();

// Characters the code page cannot hold become the converter's substitution.
QByteArray toAnsi(const QString& text);
QString fromAnsi(const QByteArray& bytes);
QString fromAnsi(const char* bytes);

} // namespace platform
