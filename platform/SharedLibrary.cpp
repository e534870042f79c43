#include "platform/SharedLibrary.h"

#include "platform/PeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace platform {

#if defined(_WIN32)

QString sharedLibraryFileName(const QString& name) { return QStringLiteral("lib%1.dll").arg(name); }

void restrictLibrarySearch() { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); }

bool needsLibraryHelper(const QString& path)
{
    const PeHeaders headers = readPeHeadersOfFile(path);
    return headers.valid && headers.machine == kMachineI386;
}

struct SharedLibrary::Handle {
    HMODULE module = nullptr;
    QString error;
};

namespace {

// What is wrong with the libraries that `library` imports, read from its import table, as a
// sentence; empty when each is found where the loader looks for it (beside it, else in the
// program's folder or the system's) and those beside it are whole. The loader's own reason for a
// missing one does not say which, and a damaged one it may not name at all.
QString importProblemOf(const QString& library, const PeHeaders& headers, int depth)
{
    const QString folder = QFileInfo(library).absolutePath() + QLatin1Char('/');
    for (const QString& name : headers.imports) {
        if (GetModuleHandleW(reinterpret_cast<const wchar_t*>(name.utf16())))
            continue;
        if (QFileInfo::exists(folder + name)) {
            const PeHeaders imported = readPeHeadersOfFile(folder + name);
            if (!imported.valid || imported.machine != headers.machine)
                return QStringLiteral("A biblioteca %1, na mesma pasta, não carrega: está danificada ou é de outra arquitetura (32 ou 64 bits).").arg(name);
            const QString deeper = depth > 0 ? importProblemOf(folder + name, imported, depth - 1) : QString();
            if (!deeper.isEmpty())
                return deeper;
            continue;
        }
        HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(name.utf16()), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (!module)
            return QStringLiteral("Falta a biblioteca %1, que deve estar na mesma pasta ou na do sistema.").arg(name);
        FreeLibrary(module);
    }
    return {};
}

} // namespace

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
    // Some of the system's reasons name the file as "%1" ("Bad EXE format for %1.").
    mHandle->error.replace(QLatin1String("%1"), name);
    if (QDir::isAbsolutePath(fileName) && QFileInfo::exists(fileName)) {
        const PeHeaders headers = readPeHeadersOfFile(fileName);
        const QString problem = headers.valid ? importProblemOf(fileName, headers, 2) : QString();
        if (!problem.isEmpty())
            mHandle->error += QLatin1Char(' ') + problem;
    }
    return false;
}

void* SharedLibrary::resolve(const char* symbol) const
{
    return mHandle->module ? reinterpret_cast<void*>(GetProcAddress(mHandle->module, symbol)) : nullptr;
}

#else

QString sharedLibraryFileName(const QString& name) { return QStringLiteral("lib%1.so").arg(name); }

void restrictLibrarySearch() {} // dlopen never looks in the working directory

bool needsLibraryHelper(const QString&) { return false; }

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
