#pragma once

#include "reader/cidbio_wire.h"

#include <cstdint>
#include <string>

// What the helper takes from its system, for Linux and for Windows.
namespace helper {

// The reader library, loaded from this program's folder, or from the system's when there is
// none there; never from the working directory or PATH, for it and for the libraries it needs.
// `handle` is nullptr when it did not load; `found` says where it was looked for and why not.
struct LoadedLibrary {
    void* handle = nullptr;
    cidbio_wire::LibraryFound found;
};
LoadedLibrary loadReaderLibrary();
void* findSymbol(void* library, const std::string& name);

// The program's end of the wire: this program's standard input and output, taken over for the
// wire alone. What the library itself prints goes to standard error instead (nowhere, where there
// is none), and what it reads finds nothing, so that neither mixes with the messages.
class ProgramPipe {
public:
    static ProgramPipe claimStandardStreams();

    // One message's body; false when the program closed its end or sent no whole message.
    bool read(std::string& body);
    // A message as the wire writes it; false when the program's end is gone.
    bool write(const std::string& message);

private:
    ProgramPipe(std::intptr_t in, std::intptr_t out) : mIn(in), mOut(out) {}
    // Whatever the pipe holds, up to `size` bytes, at least one; 0 when it is closed.
    std::size_t readSome(char* into, std::size_t size);
    bool fill(std::size_t size);

    std::intptr_t mIn;
    std::intptr_t mOut;
    std::string mRead; // bytes read and not taken yet: a whole request usually comes in one read
    std::size_t mTaken = 0;
};

// A crash in the library's code ends this program at once, with no box or debugger of the
// system's waiting for someone: the program sees the helper end and says so.
void endAtOnceOnCrash();

} // namespace helper
