#include "platform/SharedLibrary.h"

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

struct SharedLibrary::Handle {
    HMODULE module = nullptr;
    QString error;
};

namespace {

QString missingImportOf(const QString& library, int depth);

// Empty when a library that `folder`'s library imports is found where the loader looks for it:
// beside it, else in the program's folder or the system's. Else the name of the one missing: this
// one, or one that this one, beside it, lacks in turn.
QString missingOneOf(const QString& folder, const QString& name, int depth)
{
    if (GetModuleHandleW(reinterpret_cast<const wchar_t*>(name.utf16())))
        return {};
    if (QFileInfo::exists(folder + name))
        return depth > 0 ? missingImportOf(folder + name, depth - 1) : QString();
    HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(name.utf16()), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module)
        return name;
    FreeLibrary(module);
    return {};
}

// The first library that `library` imports and that does not load, read from its import table.
// The loader's own reason for a missing one does not say which.
QString missingImportOf(const QString& library, int depth)
{
    const QString path = QDir::toNativeSeparators(library);
    HMODULE image = LoadLibraryExW(reinterpret_cast<const wchar_t*>(path.utf16()), nullptr,
                                   LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
    if (!image)
        return {};
    // The low bits of a resource mapping's handle mark it as one.
    const auto* base = reinterpret_cast<const BYTE*>(reinterpret_cast<ULONG_PTR>(image) & ~ULONG_PTR(3));
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    QString missing;
    if (dos->e_magic == IMAGE_DOS_SIGNATURE && nt->Signature == IMAGE_NT_SIGNATURE
        && nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC
        && nt->OptionalHeader.NumberOfRvaAndSizes > IMAGE_DIRECTORY_ENTRY_IMPORT) {
        const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        const QString folder = QFileInfo(library).absolutePath() + QLatin1Char('/');
        const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
        const auto* const end = entry + (imports.VirtualAddress != 0 ? imports.Size / sizeof(IMAGE_IMPORT_DESCRIPTOR) : 0);
        for (; entry < end && entry->Name != 0 && missing.isEmpty(); ++entry)
            missing = missingOneOf(folder, QString::fromLatin1(reinterpret_cast<const char*>(base + entry->Name)), depth);
    }
    FreeLibrary(image);
    return missing;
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
    if (error == ERROR_MOD_NOT_FOUND && QDir::isAbsolutePath(fileName) && QFileInfo::exists(fileName)) {
        const QString missing = missingImportOf(fileName, 2);
        if (!missing.isEmpty())
            mHandle->error += QStringLiteral(" Falta a biblioteca %1, que deve estar na mesma pasta ou na do sistema.").arg(missing);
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
