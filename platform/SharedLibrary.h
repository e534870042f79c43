#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace platform {

// A shared library's file name on this system: libNAME.dll on Windows, libNAME.so elsewhere.
QString sharedLibraryFileName(const QString& name);

// Whether a library file is of a kind that this program cannot load in its own process but its
// helper program can: on Windows a 32-bit DLL, the program being 64-bit (its headers' machine
// field says which). Linux builds one kind only: never.
bool needsLibraryHelper(const QString& path);

// The file name of a helper program that serves a library of this program's bitness, or of 32
// bits: on Windows NAME64.exe and NAME.exe (the 32-bit one kept its name from before the 64-bit
// one was added), on Linux, which builds one kind only, NAME.
QString helperProgramFileName(const QString& name, bool thirtyTwoBit);

// First thing in main: libraries, and the libraries they need in turn, are looked for only in the
// program's folder and the system's, never in the working directory, where a planted file would
// otherwise be loaded. Windows looks there by default. On Linux the dynamic linker reads
// LD_LIBRARY_PATH once, at the program's start: where any of its values (a launcher can give the
// variable more than once) has an empty or relative entry, the program starts again in the same
// process, by its file's path so that it keeps its name, `argv` as it was given, and the variable
// once: the value the linker took (the last) without those entries. Once, since they are gone then.
void restrictLibrarySearch(char** argv);

// LD_LIBRARY_PATH without its entries that reach the working directory (empty and relative ones),
// the others in their order; empty when none is left.
QByteArray withoutWorkingDirectoryEntries(const QByteArray& searchPath);

// The environment for a program this one starts: this one's, where LD_LIBRARY_PATH, once, keeps no
// entry that reaches the working directory.
QProcessEnvironment environmentForChildProgram();

// The folder where a 32-bit library is looked for after the program's own on a 64-bit Windows:
// the system's folder for 32-bit programs (SysWOW64). Empty where there is none (Linux).
QString thirtyTwoBitSystemFolder();

// Before a Windows library's loader runs, in this process or in the helper: what is wrong with
// the libraries beside it that it needs (damaged, or of another machine), as a sentence; empty
// when nothing is, and on Linux. The loader's own reason would not say which (Wine's may crash
// on a damaged one before it says anything).
QString damagedCompanionOf(const QString& library);
// The loader's reason for refusing a Windows library, made to say which file it means: its "%1"
// ("%1 is not a valid Win32 application") names the library, or the library it needs from its
// folder or the system's that is damaged or of another machine; a library it needs that is
// found nowhere is named after it. On Linux the reason as it is.
QString refusalOf(const QString& library, const QString& reason);

// A library loaded for the life of the process.
class SharedLibrary {
public:
    SharedLibrary();
    ~SharedLibrary(); // leaves the library loaded
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // A full path loads that file, the libraries it needs coming from its own folder and the
    // system's; a bare file name is looked for in the program's folder and the system's.
    bool load(const QString& fileName);
    void* resolve(const char* symbol) const;
    // Why the last load failed, in the loader's words; on Windows, where a library it imports is
    // missing, also which one (the loader's words do not say).
    QString errorString() const;

private:
    struct Handle;
    std::unique_ptr<Handle> mHandle;
};

} // namespace platform
