#pragma once

#include "reader/cidbio_wire.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace helper {

// The library's entry points as this program found them; nullptr where one is missing.
struct LibraryExports {
    std::array<void*, cidbio_wire::kCallCount> calls{};
    void* freeString = nullptr;
    void* freeByteArray = nullptr;
    void* freeIDArray = nullptr;
};

// The names a library built for 32-bit Windows may export a function under, as different linkers
// write them: plain (a __cdecl function, or any through a .def file), _Name@bytes (Microsoft's
// for __stdcall) and Name@bytes (GNU's), bytes being what its arguments take on the stack.
std::vector<std::string> exportNamesOf(const char* name, unsigned argumentBytes);

// Finds every entry point through `lookup` (a name to an address, or nullptr), under any of its
// names; the functions found under none are named in `missing`.
LibraryExports findExports(const std::function<void*(const std::string&)>& lookup, std::vector<std::string>& missing);

// Serves the library's calls one request at a time.
class LibraryServer {
public:
    explicit LibraryServer(const LibraryExports& exports) : mExports(exports) {}

    // The reply to one request's body, as it crosses; empty when the body is no request of a call
    // the library has.
    std::string serve(std::string_view request) const;

    // What the library handed out, given back to it once it is in a reply.
    void release(char* text) const;
    void release(std::uint8_t* bytes) const;
    void release(std::int64_t* ids) const;

private:
    LibraryExports mExports;
};

} // namespace helper
