#include "platform/SharedLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace platform {

#if defined(_WIN32)

QString sharedLibraryFileName(const QString& name) { return QStringLiteral("lib%1.dll").arg(name); }

void keepWorkingDirectoryOutOfLibrarySearch() { SetDllDirectoryW(L""); }

#else

QString sharedLibraryFileName(const QString& name) { return QStringLiteral("lib%1.so").arg(name); }

void keepWorkingDirectoryOutOfLibrarySearch() {}

#endif

} // namespace platform
