#pragma once

#include <QString>

namespace platform {

// The directory of the running program, with its trailing separator. Works before and without
// a QCoreApplication.
QString executableDirectory();

// A program's file name on this system: NAME.exe on Windows, NAME elsewhere.
QString executableFileName(const QString& name);

// A path as the operator reads it: with the system's own separators.
QString nativePath(const QString& path);

// The title rule of the original toolkit: the file name without directory and without
// everything from its first full stop, every letter after the first in lower case.
QString applicationTitleFor(const QString& executablePath);
QString applicationTitle();

} // namespace platform
