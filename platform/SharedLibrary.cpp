#include "platform/SharedLibrary.h"

#include <QDir>
#include <QFile>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

#if defined(_WIN32)

QString sharedLibraryFileName(const QString& name) { return QStringLiteral("lib%1.dll").arg(name); }

void restrictLibrarySearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); }

struct SharedLibrary::Handle {
    HMODULE module = nullptr;
    QString error;
};

bool SharedLibrary::load(const QString& fileName)
{
    const QString name = QDir::toNativeSeparators(fileName);
    const DWORD where = QDir::isAbsolutePath(fileName) ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                                                       : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;
    // No box of the system's for a library that will not load: the program says it itself.
    const UINT errorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    mHandle->module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(name.utf16()), nullptr, where);
    const DWORD error = GetLastError();
    SetErrorMode(errorMode);
    if (mHandle->module)
        return true;
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    mHandle->error = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("erro %1").arg(error);
    LocalFree(text);
    return false;
}

void* SharedLibrary::resolve(const char* symbol) const
{
    return mHandle->module ? reinterpret_cast<void*>(GetProcAddress(mHandle->module, symbol)) : nullptr;
}

#else

QString sharedLibraryFileName(const QString& name) { return QStringLiteral("lib%1.so").arg(name); }

void restrictLibrarySearch() {} // dlopen never looks in the working directory

struct SharedLibrary::Handle {
    void* library = nullptr;
    QString error;
};

bool SharedLibrary::load(const QString& fileName)
{
    // dlopen itself, not QLibrary: QLibrary tries name variants and reports the last one it
    // tried, which names a file the program never meant to load.
    mHandle->library = dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle->library)
        return true;
    mHandle->error = QString::fromLocal8Bit(dlerror());
    return false;
}

void* SharedLibrary::resolve(const char* symbol) const
{
    return mHandle->library ? dlsym(mHandle->library, symbol) : nullptr;
}

#endif

SharedLibrary::SharedLibrary() : mHandle(std::make_unique<Handle>()) {}

SharedLibrary::~SharedLibrary() = default;

QString SharedLibrary::errorString() const { return mHandle->error; }

} // namespace platform
