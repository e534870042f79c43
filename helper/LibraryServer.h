#pragma once

#include "reader/CidbioFunctions.h"
#include "reader/cidbio_wire.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace helper {

// The library's functions that the operations call, in the order of LibraryExports::calls.
#define HELPER_LIBRARY_CALLS(X)                                                                     \
    X(Init) X(Terminate) X(GetErrorMessage) X(CaptureImageAndTemplate) X(GetTemplateIDs) X(GetTemplate) \
        X(MatchTemplates) X(SaveTemplate) X(DeleteAllTemplates) X(GetDeviceInfo)

enum class Function : std::uint8_t {
#define HELPER_FUNCTION_ENUM(name) name,
    HELPER_LIBRARY_CALLS(HELPER_FUNCTION_ENUM)
#undef HELPER_FUNCTION_ENUM
};
#define HELPER_FUNCTION_COUNT(name) +1
inline constexpr std::size_t kFunctionCount = 0 HELPER_LIBRARY_CALLS(HELPER_FUNCTION_COUNT);
#undef HELPER_FUNCTION_COUNT

// The library's entry points as this program found them; nullptr where one is missing.
struct LibraryExports {
    std::array<void*, kFunctionCount> calls{};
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

// The operations' table over those entry points, each called in whichever convention it has (on
// 32-bit x86 __cdecl and __stdcall alike). One library per process: a later call replaces it.
CidbioFunctions tableOf(const LibraryExports& exports);

// Serves the program's operations one request at a time, each run whole on the library. While a
// long one goes, `sendSignOfLife` tells the program it is still at work, at most about once a
// second (by the clock: a reader reading each template slowly over USB, or thousands stored).
class LibraryServer {
public:
    explicit LibraryServer(const CidbioFunctions& library, std::function<void()> sendSignOfLife = {})
        : mLibrary(library), mSendSignOfLife(std::move(sendSignOfLife))
    {
    }

    // The reply to one request's body, as it crosses; empty when the body is no request.
    std::string serve(std::string_view request) const;

private:
    CidbioFunctions mLibrary;
    std::function<void()> mSendSignOfLife;
};

} // namespace helper
