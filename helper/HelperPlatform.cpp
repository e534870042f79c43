#include "helper/HelperPlatform.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#endif

namespace helper {

#if defined(_WIN32)

namespace {

const wchar_t kLibraryName[] = L"libcidbio.dll";

std::string utf8(const std::wstring& text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// The system's reason for an error, with the file it names in place of its "%1", or "%1" left
// for the program to fill in.
std::string reasonOf(DWORD error, const std::wstring& file = L"%1")
{
    wchar_t* text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring reason = text ? text : L"erro " + std::to_wstring(error);
    LocalFree(text);
    while (!reason.empty() && (reason.back() == L'\r' || reason.back() == L'\n' || reason.back() == L' '))
        reason.pop_back();
    for (std::size_t at = reason.find(L"%1"); at != std::wstring::npos; at = reason.find(L"%1", at + file.size()))
        reason.replace(at, 2, file);
    return utf8(reason);
}

std::wstring modulePath(HMODULE module)
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(module, buffer.data(), DWORD(buffer.size()));
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

LONG WINAPI endWithTheException(EXCEPTION_POINTERS* exception)
{
    TerminateProcess(GetCurrentProcess(), exception->ExceptionRecord->ExceptionCode);
    return EXCEPTION_EXECUTE_HANDLER;
}

} // namespace

LoadedLibrary loadReaderLibrary()
{
    // The libraries the vendor's library needs come from its folder and the system's, as in the program.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    LoadedLibrary library;
    cidbio_wire::LibraryFound& found = library.found;
    const std::wstring program = modulePath(nullptr);
    const std::wstring beside = program.substr(0, program.find_last_of(L"\\/") + 1) + kLibraryName;
    found.besidePath = utf8(beside);
    found.systemName = utf8(kLibraryName);
    HMODULE module = LoadLibraryExW(beside.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (!module) {
        // The file the loader refused may be one the library needs: the program, which reads
        // their headers, names it.
        found.besideReason = reasonOf(GetLastError());
        found.besideExists = GetFileAttributesW(beside.c_str()) != INVALID_FILE_ATTRIBUTES;
        if (found.besideExists)
            return library; // there but broken: the system's copy is not what the operator put there
        module = LoadLibraryExW(kLibraryName, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (!module) {
            found.systemReason = reasonOf(GetLastError(), kLibraryName);
            return library;
        }
    }
    library.handle = module;
    found.loadedPath = utf8(modulePath(module));
    return library;
}

void* findSymbol(void* library, const std::string& name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name.c_str()));
}

ProgramPipe ProgramPipe::claimStandardStreams()
{
    HANDLE in = nullptr;
    HANDLE out = nullptr;
    const HANDLE self = GetCurrentProcess();
    DuplicateHandle(self, GetStdHandle(STD_INPUT_HANDLE), self, &in, 0, FALSE, DUPLICATE_SAME_ACCESS);
    DuplicateHandle(self, GetStdHandle(STD_OUTPUT_HANDLE), self, &out, 0, FALSE, DUPLICATE_SAME_ACCESS);
    // The runtime's descriptors 0 and 1, and the standard handles that the library's own runtime
    // starts from: input from nowhere, output to standard error. Replacing them closes the
    // originals, so the program's end of the pipe sees this program's copy alone.
    const int nothing = _open("NUL", _O_RDONLY);
    _dup2(nothing, 0);
    _close(nothing);
    // A program with no console gives its helper no usable standard error: the output then goes
    // nowhere, but never to the pipe.
    if (_dup2(2, 1) != 0) {
        const int discard = _open("NUL", _O_WRONLY);
        _dup2(discard, 1);
        _close(discard);
    }
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(0)));
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(1)));
    return ProgramPipe(reinterpret_cast<std::intptr_t>(in), reinterpret_cast<std::intptr_t>(out));
}

std::size_t ProgramPipe::readSome(char* into, std::size_t size)
{
    DWORD got = 0;
    return ReadFile(reinterpret_cast<HANDLE>(mIn), into, DWORD(size), &got, nullptr) ? got : 0;
}

bool ProgramPipe::write(const std::string& message)
{
    const char* at = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        DWORD put = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(mOut), at, DWORD(left), &put, nullptr) || put == 0)
            return false;
        at += put;
        left -= put;
    }
    return true;
}

void endAtOnceOnCrash()
{
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(endWithTheException);
}

#else

namespace {

const char kLibraryName[] = "libcidbio.so";

std::string dlopenReason()
{
    const char* reason = dlerror();
    return reason ? reason : "";
}

bool searchReachesWorkingDirectory()
{
    const char* path = std::getenv("LD_LIBRARY_PATH");
    if (!path || !*path)
        return false;
    std::string entries(path);
    for (std::size_t start = 0;;) {
        const std::size_t end = entries.find_first_of(":;", start);
        if (entries.compare(start, 1, "/") != 0 || start == end || start == entries.size())
            return true;
        if (end == std::string::npos)
            return false;
        start = end + 1;
    }
}

} // namespace

LoadedLibrary loadReaderLibrary()
{
    LoadedLibrary library;
    cidbio_wire::LibraryFound& found = library.found;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    const std::string beside = (program.parent_path() / kLibraryName).string();
    found.besidePath = beside;
    found.systemName = kLibraryName;
    void* handle = dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) {
        found.loadedPath = beside;
    } else {
        found.besideReason = dlopenReason();
        struct stat info {};
        found.besideExists = ::stat(beside.c_str(), &info) == 0;
        if (found.besideExists)
            return library;
        // The system's paths; an empty or relative entry of LD_LIBRARY_PATH would add the working
        // directory, so with one the library is not looked for there at all.
        handle = searchReachesWorkingDirectory() ? nullptr : dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            found.systemReason = searchReachesWorkingDirectory()
                                     ? std::string(kLibraryName) + ": not looked for: LD_LIBRARY_PATH reaches the working directory"
                                     : dlopenReason();
            return library;
        }
        found.loadedPath = kLibraryName;
    }
    library.handle = handle;
    return library;
}

void* findSymbol(void* library, const std::string& name) { return dlsym(library, name.c_str()); }

namespace {

// `descriptor` made to write to /dev/null; false when it could not be.
bool writeToNothing(int descriptor)
{
    const int discard = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (discard < 0)
        return false;
    if (discard == descriptor)
        return fcntl(descriptor, F_SETFD, 0) == 0;
    const bool moved = dup2(discard, descriptor) == descriptor;
    ::close(discard);
    return moved;
}

bool sameFile(int a, int b)
{
    struct stat first {};
    struct stat second {};
    return fstat(a, &first) == 0 && fstat(b, &second) == 0 && first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

} // namespace

ProgramPipe ProgramPipe::claimStandardStreams()
{
    // A program started with its standard error closed gives this one none either: /dev/null in its
    // place, before anything opened here (or by the library) can take that number and its output.
    if (fcntl(2, F_GETFD) < 0)
        writeToNothing(2);
    const int in = fcntl(0, F_DUPFD_CLOEXEC, 3);
    const int out = fcntl(1, F_DUPFD_CLOEXEC, 3);
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    dup2(nothing, 0);
    ::close(nothing);
    // Output to standard error, or to nowhere, but never to the pipe.
    if (dup2(2, 1) != 1)
        writeToNothing(1);
    if (sameFile(1, int(out)) && !writeToNothing(1))
        std::_Exit(2); // the library's output would break the wire: nothing is loaded
    // A program gone mid-reply is a failed write, not a signal that ends this one unheard.
    std::signal(SIGPIPE, SIG_IGN);
    return ProgramPipe(in, out);
}

std::size_t ProgramPipe::readSome(char* into, std::size_t size)
{
    for (;;) {
        const ssize_t got = ::read(int(mIn), into, size);
        if (got >= 0 || errno != EINTR)
            return got > 0 ? std::size_t(got) : 0;
    }
}

bool ProgramPipe::write(const std::string& message)
{
    const char* at = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        const ssize_t put = ::write(int(mOut), at, left);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        left -= std::size_t(put);
    }
    return true;
}

void endAtOnceOnCrash() {} // a crash ends the process by its signal, which the program sees

#endif

// Until `size` bytes are there to take.
bool ProgramPipe::fill(std::size_t size)
{
    if (mTaken > 0) {
        mRead.erase(0, mTaken);
        mTaken = 0;
    }
    while (mRead.size() < size) {
        const std::size_t had = mRead.size();
        mRead.resize(std::max(size, had + 65536));
        const std::size_t got = readSome(mRead.data() + had, mRead.size() - had);
        mRead.resize(had + got);
        if (got == 0)
            return false;
    }
    return true;
}

bool ProgramPipe::read(std::string& body)
{
    std::uint32_t length = 0;
    if (!fill(sizeof length))
        return false;
    std::memcpy(&length, mRead.data(), sizeof length);
    if (length > cidbio_wire::kMaxMessage || !fill(sizeof length + length))
        return false;
    body.assign(mRead, sizeof length, length);
    mTaken = sizeof length + length;
    return true;
}

} // namespace helper
