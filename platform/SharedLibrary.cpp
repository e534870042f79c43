#include "platform/SharedLibrary.h"

#include "platform/LibraryImports.h"
#include "platform/PeFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>
#endif

namespace platform {

namespace {

// The dynamic linker separates the entries of its search path by colons and by semicolons.
QByteArrayList entriesOf(const QByteArray& searchPath) { return QByteArray(searchPath).replace(';', ':').split(':'); }

} // namespace

QByteArray withoutWorkingDirectoryEntries(const QByteArray& searchPath)
{
    QByteArrayList kept;
    for (const QByteArray& entry : entriesOf(searchPath)) {
        if (entry.startsWith('/'))
            kept << entry;
    }
    return kept.join(':');
}

#if defined(_WIN32)

QString sharedLibraryFileName(const QString& name) { return QStringLiteral("lib%1.dll").arg(name); }

void restrictLibrarySearch(char**) { SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS); }

QProcessEnvironment environmentForChildProgram() { return QProcessEnvironment::systemEnvironment(); }

QString helperProgramFileName(const QString& name, bool thirtyTwoBit)
{
    return name + (thirtyTwoBit ? QString() : QStringLiteral("64")) + QStringLiteral(".exe");
}

bool needsLibraryHelper(const QString& path)
{
    const PeHeaders headers = readPeHeadersOfFile(path);
    return headers.valid && headers.machine == kMachineI386;
}

namespace {

constexpr std::uint16_t kOwnMachine = sizeof(void*) == 8 ? kMachineAmd64 : kMachineI386;

QString folderFrom(UINT(WINAPI* get)(LPWSTR, UINT))
{
    wchar_t buffer[MAX_PATH];
    const UINT length = get(buffer, MAX_PATH);
    return length > 0 && length < MAX_PATH ? QDir::fromNativeSeparators(QString::fromWCharArray(buffer, int(length))) : QString();
}

} // namespace

QString thirtyTwoBitSystemFolder() { return folderFrom(GetSystemWow64DirectoryW); }

namespace {

// Where the loader looks for what a library of `machine` imports: as this process's loader would
// for one of its machine, as the helper's would for a 32-bit one. Before the loader has refused
// the library (`refused` false), only those beside it count; once it has, the system's folder of
// its machine and the missing ones too.
ImportSearch searchFor(std::uint16_t machine, bool refused)
{
    ImportSearch search;
    search.machine = machine;
    if (machine == kOwnMachine) {
        search.systemFolder = refused ? folderFrom(GetSystemDirectoryW) : QString();
        search.takenElsewhere = [](const QString& name) {
            return GetModuleHandleW(reinterpret_cast<const wchar_t*>(name.utf16())) != nullptr;
        };
        search.foundElsewhere = [refused](const QString& name) {
            if (!refused)
                return true;
            HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(name.utf16()), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
            if (module)
                FreeLibrary(module);
            return module != nullptr;
        };
    } else {
        search.systemFolder = refused ? thirtyTwoBitSystemFolder() : QString();
        // API sets name no file: the system maps them onto its own libraries.
        search.takenElsewhere = [](const QString& name) {
            return name.startsWith(QLatin1String("api-ms-"), Qt::CaseInsensitive)
                   || name.startsWith(QLatin1String("ext-ms-"), Qt::CaseInsensitive);
        };
        search.foundElsewhere = [refused](const QString&) { return !refused; };
    }
    return search;
}

} // namespace

QString damagedCompanionOf(const QString& library)
{
    const PeHeaders headers = readPeHeadersOfFile(library);
    if (!headers.valid)
        return {};
    const ImportProblem problem = importProblemOf(library, headers, searchFor(headers.machine, false));
    if (problem.kind != ImportProblem::Damaged)
        return {};
    return QStringLiteral("A biblioteca %1, na mesma pasta, não carrega: está danificada ou é de outra arquitetura (32 ou 64 bits).")
        .arg(problem.name);
}

QString refusalOf(const QString& library, const QString& reason)
{
    const QString file = QDir::fromNativeSeparators(library);
    const PeHeaders headers = readPeHeadersOfFile(file);
    const bool servedHere = headers.machine == kOwnMachine || headers.machine == kMachineI386;
    const ImportProblem problem =
        headers.valid && servedHere ? importProblemOf(file, headers, searchFor(headers.machine, true)) : ImportProblem{};
    QString explained = reason;
    explained.replace(QLatin1String("%1"), QDir::toNativeSeparators(problem.kind == ImportProblem::Damaged ? problem.path : file));
    if (problem.kind == ImportProblem::Missing)
        explained += QStringLiteral(" Falta a biblioteca %1, que deve estar na mesma pasta ou na do sistema.").arg(problem.name);
    return explained;
}

struct SharedLibrary::Handle {
    HMODULE module = nullptr;
    QString error;
};

bool SharedLibrary::load(const QString& fileName)
{
    const QString name = QDir::toNativeSeparators(fileName);
    const bool besideUs = QDir::isAbsolutePath(fileName) && QFileInfo::exists(fileName);
    if (besideUs) {
        mHandle->error = damagedCompanionOf(fileName);
        if (!mHandle->error.isEmpty())
            return false;
    }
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
    const QString reason = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("erro %1").arg(error);
    LocalFree(text);
    // Some of the system's reasons name the file as "%1" ("Bad EXE format for %1.").
    mHandle->error = besideUs ? refusalOf(fileName, reason) : QString(reason).replace(QLatin1String("%1"), name);
    return false;
}

void* SharedLibrary::resolve(const char* symbol) const
{
    return mHandle->module ? reinterpret_cast<void*>(GetProcAddress(mHandle->module, symbol)) : nullptr;
}

#else

QString sharedLibraryFileName(const QString& name) { return QStringLiteral("lib%1.so").arg(name); }

namespace {

const char kSearchPath[] = "LD_LIBRARY_PATH";

// An empty or relative entry of LD_LIBRARY_PATH makes the dynamic linker look in the working
// directory, where a planted file would be loaded: for a bare name, and for every library that
// a library needs. An empty value is no entry at all.
bool reachesWorkingDirectory(const QByteArray& searchPath)
{
    const QByteArrayList entries = entriesOf(searchPath);
    return !searchPath.isEmpty()
           && std::any_of(entries.begin(), entries.end(), [](const QByteArray& entry) { return !entry.startsWith('/'); });
}

// Every value the variable has in the environment, in order. A launcher can give it more than
// once: the dynamic linker takes the last, getenv the first, setenv replaces the first alone.
QByteArrayList searchPathValues()
{
    const QByteArray prefix = QByteArray(kSearchPath) + '=';
    QByteArrayList values;
    for (char** entry = environ; *entry; ++entry) {
        if (std::strncmp(*entry, prefix.constData(), std::size_t(prefix.size())) == 0)
            values << QByteArray(*entry + prefix.size());
    }
    return values;
}

bool searchReachesWorkingDirectory()
{
    const QByteArrayList values = searchPathValues();
    return std::any_of(values.begin(), values.end(), reachesWorkingDirectory);
}

// The variable once, with what the dynamic linker took from it (its last value) but for the
// entries that reach the working directory; unset when none is left.
bool cleanSearchPath()
{
    const QByteArrayList values = searchPathValues();
    const QByteArray kept = values.isEmpty() ? QByteArray() : withoutWorkingDirectoryEntries(values.last());
    // unsetenv removes every occurrence; checked, since the new start depends on it.
    if (!qunsetenv(kSearchPath) || (!kept.isEmpty() && !qputenv(kSearchPath, kept)))
        return false;
    return searchPathValues().size() <= 1 && !searchReachesWorkingDirectory();
}

} // namespace

void restrictLibrarySearch(char** argv)
{
    if (!searchReachesWorkingDirectory())
        return;
    // Only a clean variable is worth a new start: the new start would otherwise start again.
    if (!cleanSearchPath())
        return;
    // Started again by the file's own path, so that the process keeps the program's name
    // (`ps`, `pgrep -x VclTactilumen`), which /proc/self/exe would make "exe".
    char running[4096] = {};
    if (readlink("/proc/self/exe", running, sizeof running - 1) > 0) {
        // Started through the system's loader by name, the process is the loader's, with the
        // program as its first argument: started again so, it would be given the wrong arguments.
        const char* slash = std::strrchr(running, '/');
        if (std::strncmp(slash ? slash + 1 : running, "ld-", 3) == 0)
            return;
        struct stat byPath{};
        struct stat byLink{};
        if (stat(running, &byPath) == 0 && stat("/proc/self/exe", &byLink) == 0 && byPath.st_dev == byLink.st_dev
            && byPath.st_ino == byLink.st_ino)
            execv(running, argv);
    }
    // The path names another file now (the program was replaced or removed while it ran): the
    // same file through the link to it, whose name the process then takes, "exe".
    execv("/proc/self/exe", argv);
    // Not started again: the libraries loaded later may still find what they need in the working
    // directory. The program goes on, as it did before this check.
    std::fprintf(stderr, "VclTactilumen: could not start again without the working directory in LD_LIBRARY_PATH: %s\n",
                 std::strerror(errno));
}

QProcessEnvironment environmentForChildProgram()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QByteArrayList values = searchPathValues();
    if (searchReachesWorkingDirectory()) {
        const QByteArray kept = withoutWorkingDirectoryEntries(values.last());
        if (kept.isEmpty())
            environment.remove(QString::fromLatin1(kSearchPath));
        else
            environment.insert(QString::fromLatin1(kSearchPath), QFile::decodeName(kept));
    }
    return environment;
}

QString helperProgramFileName(const QString& name, bool) { return name; }

bool needsLibraryHelper(const QString&) { return false; }

QString thirtyTwoBitSystemFolder() { return {}; }

QString damagedCompanionOf(const QString&) { return {}; }

QString refusalOf(const QString&, const QString& reason) { return reason; }

struct SharedLibrary::Handle {
    void* library = nullptr;
    QString error;
};

namespace {

// The folders the dynamic linker searches for a bare name, as it lists them, but for those that
// are not absolute: its system folders, and those of LD_LIBRARY_PATH given in full.
QStringList absoluteSearchFolders()
{
    void* program = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo size{};
    if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &size) != 0)
        return {};
    std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
    auto* info = reinterpret_cast<Dl_serinfo*>(storage.data());
    *info = size;
    QStringList folders;
    if (dlinfo(program, RTLD_DI_SERINFO, info) == 0) {
        for (unsigned i = 0; i < info->dls_cnt; ++i) {
            const QString folder = QFile::decodeName(info->dls_serpath[i].dls_name);
            if (QDir::isAbsolutePath(folder))
                folders << folder;
        }
    }
    return folders;
}

} // namespace

bool SharedLibrary::load(const QString& fileName)
{
    // dlopen itself, not QLibrary: QLibrary tries name variants and reports the last one it
    // tried, which names a file the program never meant to load.
    const auto open = [this](const QString& file) {
        mHandle->library = dlopen(QFile::encodeName(file).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!mHandle->library)
            mHandle->error = QString::fromLocal8Bit(dlerror());
        return mHandle->library != nullptr;
    };
    if (QDir::isAbsolutePath(fileName) || !searchReachesWorkingDirectory())
        return open(fileName);
    // The linker's own search would take the working directory in: the same folders are searched
    // here with it left out. The linker's cache of the system's libraries is not read then.
    for (const QString& folder : absoluteSearchFolders()) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + fileName))
            return open(folder + QLatin1Char('/') + fileName);
    }
    mHandle->error = fileName + QStringLiteral(": cannot open shared object file: No such file or directory");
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
