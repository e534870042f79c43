#include "helper/LibraryServer.h"

#include "helper/CallExport.h"

#include <type_traits>

namespace helper {

namespace {

using cidbio_wire::Call;
using cidbio_wire::CallInfo;

// What an argument takes on a 32-bit stack, whatever this program is built for: the names
// carry the 32-bit size.
template <typename T>
constexpr unsigned stackBytes32()
{
    return !std::is_pointer_v<T> && sizeof(T) > 4 ? 8 : 4;
}
template <typename R, typename... A>
constexpr unsigned argumentBytes32(R (*)(A...))
{
    return (0 + ... + stackBytes32<A>());
}

constexpr std::array<unsigned, cidbio_wire::kCallCount> kArgumentBytes{
#define HELPER_ARGUMENT_BYTES(name) argumentBytes32(static_cast<CallInfo<Call::name>::Function>(nullptr)),
    CIDBIO_WIRE_CALLS(HELPER_ARGUMENT_BYTES)
#undef HELPER_ARGUMENT_BYTES
};

} // namespace

std::vector<std::string> exportNamesOf(const char* name, unsigned argumentBytes)
{
    // Appended piece by piece: GCC 12 warns wrongly of overlapping copies in "_" + text.
    const std::string plain(name);
    std::string gnu = plain;
    gnu += '@';
    gnu += std::to_string(argumentBytes);
    std::string microsoft(1, '_');
    microsoft += gnu;
    return {plain, microsoft, gnu};
}

LibraryExports findExports(const std::function<void*(const std::string&)>& lookup, std::vector<std::string>& missing)
{
    const auto find = [&](const char* name, unsigned argumentBytes) -> void* {
        for (const std::string& candidate : exportNamesOf(name, argumentBytes)) {
            if (void* address = lookup(candidate))
                return address;
        }
        missing.emplace_back(name);
        return nullptr;
    };
    LibraryExports exports;
    for (std::size_t i = 0; i < cidbio_wire::kCallCount; ++i)
        exports.calls[i] = find(cidbio_wire::kExportNames[i], kArgumentBytes[i]);
    exports.freeString = find("CIDBIO_FreeString", 4);
    exports.freeByteArray = find("CIDBIO_FreeByteArray", 4);
    exports.freeIDArray = find("CIDBIO_FreeIDArray", 4);
    return exports;
}

std::string LibraryServer::serve(std::string_view request) const
{
    cidbio_wire::Reader r(request);
    std::uint8_t number = 0;
    if (!r.number(number) || number >= cidbio_wire::kCallCount || !mExports.calls[number])
        return {};
    const auto invoke = [](auto result, void* function, auto... arguments) {
        return callExport<typename decltype(result)::type>(function, arguments...);
    };
    void* function = mExports.calls[number];
    switch (Call(number)) {
#define HELPER_SERVE(name) \
    case Call::name:       \
        return cidbio_wire::serveCall<Call::name>(r, *this, function, invoke);
        CIDBIO_WIRE_CALLS(HELPER_SERVE)
#undef HELPER_SERVE
    }
    return {};
}

void LibraryServer::release(char* text) const
{
    if (mExports.freeString)
        callExport<void>(mExports.freeString, text);
}

void LibraryServer::release(std::uint8_t* bytes) const
{
    if (mExports.freeByteArray)
        callExport<void>(mExports.freeByteArray, bytes);
}

void LibraryServer::release(std::int64_t* ids) const
{
    if (mExports.freeIDArray)
        callExport<void>(mExports.freeIDArray, ids);
}

} // namespace helper
