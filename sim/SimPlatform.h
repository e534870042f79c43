#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// What the simulated reader takes from its system, for Linux and for Windows.
namespace sim {

// Replaces the file through a new one beside it, written and flushed to the disk, then renamed
// over it: a reader sees the old content or the new, never a part.
void replaceFileDurably(const std::filesystem::path& path, const std::string& content);

// Holds an exclusive lock of one file for its life; other processes wait for it.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    std::intptr_t mHandle;
};

// Tells one version of a file from another: a replaced file is a new file.
struct FileSignature {
    std::uint64_t identity = 0;
    std::int64_t modified = 0;
    std::int64_t size = -1; // -1: no such file
    bool operator==(const FileSignature&) const = default;
};
FileSignature signatureOf(const std::filesystem::path& file);

// The folder of the running program; on Windows, of the module (program or library) that holds
// this code, which finds it whatever the working directory.
std::filesystem::path moduleDirectory();

// The command's arguments in UTF-8, whatever the system's code page, after the program's name.
std::vector<std::string> commandArguments(int argc, char** argv);
// A path from UTF-8 text.
std::filesystem::path pathFromUtf8(const std::string& text);
// Lines end in LF on every system, so that scripts read the same output everywhere.
void writeOutputAsIs();

// Ends this process as a crash does: an access violation on Windows, SIGABRT elsewhere.
[[noreturn]] void crash();

// UTF-8 into the Windows-1252 code page the reader library speaks; "?" where it has no byte.
std::string toWindows1252(const std::string& utf8);

} // namespace sim
