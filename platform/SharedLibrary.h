#pragma once

#include <QString>

namespace platform {

// A shared library's file name on this system: libNAME.dll on Windows, libNAME.so elsewhere.
QString sharedLibraryFileName(const QString& name);

// Takes the working directory out of the places a library named without a folder is looked
// for, so that a file planted there is never loaded in place of the system's (Windows looks
// there by default; elsewhere nothing needs doing).
void keepWorkingDirectoryOutOfLibrarySearch();

} // namespace platform
