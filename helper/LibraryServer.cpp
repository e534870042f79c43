/*
 * Turns the addresses found in the loaded reader library into a table of typed functions and
 * answers the program's requests through it. findExports looks each address up under its possible
 * names, tableOf keeps the addresses in one global and fills the table with thunks that read it,
 * and LibraryServer passes its table to cidbio_wire::serve. tableOf must run before a thunk is
 * called, since thunks hold no address themselves.
 */
#include "helper/LibraryServer.h"

#include "helper/CallExport.h"

#include <type_traits>

namespace helper {

namespace {

// What an argument takes on a 32-bit stack, whatever this program is built for: the names
// carry the 32-bit size.
template <typename T>
constexpr unsigned stackBytes32()
{
    // A pointer counts as 4 even where this program's own take 8; an int64_t counts as 8, and
    // anything narrower fills a whole 4-byte slot.
    return !std::is_pointer_v<T> && sizeof(T) > 4 ? 8 : 4;
}
template <typename R, typename... A>
constexpr unsigned argumentBytes32(R (*)(A...))
{
    return (0 + ... + stackBytes32<A>());
}

// The same list orders this array, the names below, the Function enum and LibraryExports::calls,
// so one index means one function in all. The null pointer only carries a signature and is not
// called.
constexpr std::array<unsigned, kFunctionCount> kArgumentBytes{
#define HELPER_ARGUMENT_BYTES(name) argumentBytes32(static_cast<decltype(&CIDBIO_##name)>(nullptr)),
    HELPER_LIBRARY_CALLS(HELPER_ARGUMENT_BYTES)
#undef HELPER_ARGUMENT_BYTES
};

constexpr std::array<const char*, kFunctionCount> kExportNames{
#define HELPER_EXPORT_NAME(name) "CIDBIO_" #name,
    HELPER_LIBRARY_CALLS(HELPER_EXPORT_NAME)
#undef HELPER_EXPORT_NAME
};

// A table slot is a plain function pointer with no room for context, hence a global.
LibraryExports gExports; // the library tableOf serves

// One entry of the table: the export called in its own convention.
template <Function F, typename Signature>
struct Thunk;
template <Function F, typename R, typename... A>
struct Thunk<F, R (*)(A...)> {
    static R call(A... arguments) { return callExport<R>(gExports.calls[std::size_t(F)], arguments...); }
};

template <void* LibraryExports::*Slot, typename T>
void giveBack(T* buffer)
{
    callExport<void>(gExports.*Slot, buffer);
}

} // namespace

std::string LibraryServer::serve(std::string_view request) const
{
    if (!mSendSignOfLife)
        return cidbio_wire::serve(request, mLibrary);
    using Clock = std::chrono::steady_clock;
    // Counted from the request's start, so an operation shorter than kSignOfLifeEvery sends no
    // sign.
    Clock::time_point last = Clock::now();
    return cidbio_wire::serve(request, mLibrary, [&] {
        const Clock::time_point now = Clock::now();
        if (now - last >= cidbio_wire::kSignOfLifeEvery) {
            last = now;
            mSendSignOfLife();
        }
    });
}

std::vector<std::string> exportNamesOf(const char* name, unsigned argumentBytes)
{
    // Appended piece by piece: GCC 12 warns wrongly of overlapping copies in "_" + text.
    const std::string plain(name);
    // CIDBIO_FreeString with 4 bytes gives CIDBIO_FreeString, _CIDBIO_FreeString@4 and
    // CIDBIO_FreeString@4, tried in that order.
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
        // Recorded once, under the plain name, after all three forms failed.
        missing.emplace_back(name);
        return nullptr;
    };
    LibraryExports exports;
    for (std::size_t i = 0; i < kFunctionCount; ++i)
        exports.calls[i] = find(kExportNames[i], kArgumentBytes[i]);
    exports.freeString = find("CIDBIO_FreeString", 4);
    exports.freeByteArray = find("CIDBIO_FreeByteArray", 4);
    exports.freeIDArray = find("CIDBIO_FreeIDArray", 4);
    return exports;
}

CidbioFunctions tableOf(const LibraryExports& exports)
{
    gExports = exports;
    CidbioFunctions table;
// Without an address the slot keeps its CidbioFunctions default, so no thunk calls null.
#define HELPER_TABLE_SLOT(name)                                                                          \
    if (exports.calls[std::size_t(Function::name)])                                                     \
        table.name = &Thunk<Function::name, decltype(table.name)>::call;
    HELPER_LIBRARY_CALLS(HELPER_TABLE_SLOT)
#undef HELPER_TABLE_SLOT
    if (exports.freeString)
        table.FreeString = &giveBack<&LibraryExports::freeString, char>;
    if (exports.freeByteArray)
        table.FreeByteArray = &giveBack<&LibraryExports::freeByteArray, std::uint8_t>;
    if (exports.freeIDArray)
        table.FreeIDArray = &giveBack<&LibraryExports::freeIDArray, std::int64_t>;
    return table;
}

} // namespace helper
