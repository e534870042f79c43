/*
 * Supplies the simulated reader with its system services, once on the Win32 API and once on POSIX
 * calls; _WIN32 decides which half is compiled. Both halves offer the same functions, so callers
 * need no system checks of their own. Files are replaced through a temporary beside the target, a
 * FileLock keeps other processes waiting while the object lives, and a signature lets a caller
 * notice a replacement without reading the content.
 */
#include "sim/SimPlatform.h"

#include <cstdlib>
#include <iterator>
#include <system_error>

#if defined(_WIN32)
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <iconv.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace sim {

#if defined(_WIN32)

namespace {

// Reads GetLastError itself, so the error to report must be the last one the thread has set.
[[noreturn]] void fail(const std::string& what)
{
    throw std::system_error(int(GetLastError()), std::system_category(), what);
}

} // namespace

void replaceFileDurably(const fs::path& path, const std::string& content)
{
    // The process id keeps two processes that replace the same file from writing into one
    // temporary: process 42 writes "state.new-42" for "state".
    const fs::path temporary = path.wstring() + L".new-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        fail("cannot write " + temporary.string());
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr)
                    && written == content.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok) {
        DeleteFileW(temporary.c_str());
        fail("cannot write " + temporary.string());
    }
    // The library and the command share the home: the other one may be reading the file this
    // moment, and an open file cannot be replaced on Windows.
    for (int attempt = 0; !MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
         ++attempt) {
        // Saved at once, because DeleteFileW may set another error before fail reads it.
        const DWORD error = GetLastError();
        // These two errors pass once the other process closes the file, so they are tried again up
        // to 200 times, 10 ms apart, about two seconds; any other error ends the loop at once.
        if (attempt == 200 || (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION)) {
            DeleteFileW(temporary.c_str());
            SetLastError(error);
            fail("cannot replace " + path.string());
        }
        Sleep(10);
    }
}

// Sharing for reading and writing lets a second process open the file and then wait in LockFileEx,
// instead of being refused at the opening.
FileLock::FileLock(const fs::path& file)
    : mHandle(std::intptr_t(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)))
{
    if (HANDLE(mHandle) == INVALID_HANDLE_VALUE)
        fail("cannot lock " + file.string());
    OVERLAPPED whole{};
    if (!LockFileEx(HANDLE(mHandle), LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(HANDLE(mHandle));
        fail("cannot lock " + file.string());
    }
}

FileLock::~FileLock()
{
    OVERLAPPED whole{};
    UnlockFileEx(HANDLE(mHandle), 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(HANDLE(mHandle));
}

FileSignature signatureOf(const fs::path& path)
{
    // Asks for attributes alone and shares everything, deletion included, so that looking at a
    // file does not hinder a process that is replacing it.
    HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(file, &info);
    CloseHandle(file);
    if (!ok)
        return {};
    const auto join = [](DWORD high, DWORD low) { return (std::uint64_t(high) << 32) | low; };
    return {join(info.nFileIndexHigh, info.nFileIndexLow),
            std::int64_t(join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
            std::int64_t(join(info.nFileSizeHigh, info.nFileSizeLow))};
}

fs::path moduleDirectory()
{
    HMODULE module = nullptr;
    // The address of this very function tells Windows which module is meant. The reference count
    // is left unchanged, so nothing has to be released.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&moduleDirectory), &module);
    wchar_t buffer[MAX_PATH * 4];
    const DWORD length = GetModuleFileNameW(module, buffer, DWORD(std::size(buffer)));
    return length ? fs::path(std::wstring(buffer, length)).parent_path() : fs::current_path();
}

// Ignores its parameters, which hold the arguments in the system's code page, and splits the wide
// command line again.
std::vector<std::string> commandArguments(int, char**)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 1; wide && i < count; ++i) {
        // The length -1 makes the size include the closing zero: "ab" gives 3, so the string gets
        // 2 characters and the zero lands on its own terminator.
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string arg(std::size_t(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
        args.push_back(arg);
    }
    LocalFree(wide);
    return args;
}

// Through u8string the bytes are taken as UTF-8; a plain std::string would be read in the system's
// code page.
fs::path pathFromUtf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

void writeOutputAsIs() { _setmode(_fileno(stdout), _O_BINARY); }

void crash()
{
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort();
}

std::string toWindows1252(const std::string& utf8)
{
    // MultiByteToWideChar reports a length of 0 as an error, so empty text is answered here.
    if (utf8.empty())
        return {};
    const int wide = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring text(std::size_t(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), text.data(), wide);
    const int narrow = WideCharToMultiByte(1252, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
    std::string out(std::size_t(narrow), '\0');
    WideCharToMultiByte(1252, 0, text.data(), wide, out.data(), narrow, nullptr, nullptr);
    return out;
}

#else

void replaceFileDurably(const fs::path& path, const std::string& content)
{
    const fs::path temporary = path.string() + ".new-" + std::to_string(getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
    std::size_t written = 0;
    while (written < content.size()) {
        // A write may take only part of the bytes; the loop goes on from where it stopped.
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            // Kept before close and unlink, either of which may change errno.
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::system_error(error, std::generic_category(), "cannot write " + temporary.string());
        }
        written += std::size_t(n);
    }
    ::fsync(fd);
    ::close(fd);
    // The temporary lies in the same folder, so the rename stays within one file system, where it
    // replaces the target in one step.
    fs::rename(temporary, path);
}

FileLock::FileLock(const fs::path& file) : mHandle(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
{
    if (mHandle < 0)
        throw std::system_error(errno, std::generic_category(), "cannot lock " + file.string());
    // A signal can interrupt the wait for the lock; it is then simply taken up again.
    while (::flock(int(mHandle), LOCK_EX) != 0 && errno == EINTR) {
    }
}

// Closing the descriptor releases the flock with it.
FileLock::~FileLock() { ::close(int(mHandle)); }

FileSignature signatureOf(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return {std::uint64_t(info.st_ino), std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            std::int64_t(info.st_size)};
}

fs::path moduleDirectory()
{
    // The library and the command both sit beside the program here.
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::current_path() : program.parent_path();
}

std::vector<std::string> commandArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

fs::path pathFromUtf8(const std::string& text) { return fs::path(text); }

void writeOutputAsIs() {}

// SIGABRT, not SIGSEGV: AddressSanitizer would turn the latter into an ordinary exit. No core
// file is left behind.
void crash()
{
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::abort();
}

std::string toWindows1252(const std::string& utf8)
{
    iconv_t converter = iconv_open("CP1252//TRANSLIT", "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return utf8;
    std::string out(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    // On an error iconv leaves both pointers where it stopped. One input byte is then replaced by
    // "?" and the conversion goes on behind it; a full output buffer ends the loop before that
    // byte would be written past its end.
    while (inLeft > 0 && iconv(converter, &in, &inLeft, &dst, &dstLeft) == size_t(-1)) {
        if (dstLeft == 0)
            break;
        *dst++ = '?';
        --dstLeft;
        ++in;
        --inLeft;
    }
    iconv_close(converter);
    out.resize(out.size() - dstLeft);
    return out;
}

#endif

} // namespace sim
