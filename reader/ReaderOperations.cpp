/*
 * Runs whole reader operations on whichever function table it is given. Probe, capture, identify
 * and identity open a bracket that calls Init at once and Terminate on leaving; enrol, erase and
 * errorMessage open none of their own. Texts and arrays from the library are held or copied just
 * long enough to be used, then go back through the table's free functions. Results leave as plain
 * values, so nothing returned points into the library's memory.
 */
#include "reader/ReaderOperations.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace reader_operations {

namespace {

// A slot the library does not fill answers kUnavailable, so operations need no null checks before
// their calls.
template <typename Function, typename... Arguments>
Code call(Function function, Arguments... arguments)
{
    return function ? function(arguments...) : kUnavailable;
}

// A text the library handed out, given back to it as this goes; read in place, not copied.
class LibraryText {
public:
    explicit LibraryText(const CidbioFunctions& library) : mLibrary(library) {}
    ~LibraryText() { reset(); }
    LibraryText(const LibraryText&) = delete;
    LibraryText& operator=(const LibraryText&) = delete;

    // Gives back the text held so far, so one object can serve a whole loop; a pointer taken
    // earlier from data() is invalid after this.
    char** receive()
    {
        reset();
        return &mText;
    }
    // Never null: a text that was not delivered reads as empty.
    const char* data() const { return mText ? mText : ""; }
    std::string copy() const { return data(); }

private:
    void reset()
    {
        if (mText && mLibrary.FreeString)
            mLibrary.FreeString(mText);
        mText = nullptr;
    }
    const CidbioFunctions& mLibrary;
    char* mText = nullptr;
};

// Init on entry and Terminate on every way out.
class InitBracket {
public:
    explicit InitBracket(const CidbioFunctions& library) : mLibrary(library), mCode(call(library.Init)) {}
    // Terminate follows even a failed Init, which is also what lets the forwarding table leave a
    // stopped bracket.
    ~InitBracket() { call(mLibrary.Terminate); }
    InitBracket(const InitBracket&) = delete;
    InitBracket& operator=(const InitBracket&) = delete;

    Code code() const { return mCode; }
    // Positive codes are warnings, such as 1 for already initialised, and the operation goes on.
    bool usable() const { return mCode >= 0; }

private:
    const CidbioFunctions& mLibrary;
    Code mCode;
};

// The stored IDs, copied and given back; none when the library hands out no list.
Code listIds(const CidbioFunctions& library, std::vector<std::int64_t>& ids)
{
    std::int64_t* raw = nullptr;
    std::uint32_t length = 0;
    const Code listed = call(library.GetTemplateIDs, &raw, &length);
    ids.clear();
    if (raw) {
        // Copied before the library's array is given back, whatever the code says; the caller
        // judges the code.
        ids.assign(raw, raw + length);
        if (library.FreeIDArray)
            library.FreeIDArray(raw);
    }
    return listed;
}

// The number of listed IDs plus one, as the reader's own numbering goes; when that ID is taken
// (IDs stored by other software leave gaps), the lowest free ID above it, so nothing is overwritten.
std::int64_t nextFreeId(std::vector<std::int64_t> ids)
{
    // With IDs 1, 4 and 5 the count gives 4, which is taken, then 5, also taken, so the answer is
    // 6. One pass is enough only because the list is sorted: in the order 5, 4, 1 it would stop at
    // 5.
    std::int64_t candidate = static_cast<std::int64_t>(ids.size()) + 1;
    std::sort(ids.begin(), ids.end());
    for (const std::int64_t id : ids) {
        if (id == candidate)
            ++candidate;
    }
    return candidate;
}

} // namespace

Code probe(const CidbioFunctions& library)
{
    const InitBracket bracket(library);
    return bracket.code();
}

Capture capture(const CidbioFunctions& library)
{
    Capture result;
    const InitBracket bracket(library);
    result.initCode = bracket.code();
    if (!bracket.usable()) {
        // Asked while the bracket is still open, when a forwarding table can still tell why its
        // server stopped.
        result.message = errorMessage(library, result.initCode);
        return result;
    }
    // Declared after the bracket and so destroyed before it: the text goes back before Terminate
    // runs.
    LibraryText captured(library);
    std::uint8_t* image = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::int32_t quality = 0;
    result.captureCode = call(library.CaptureImageAndTemplate, captured.receive(), &image, &width, &height, &quality);
    // The image is not part of the result; it is received only to be given back.
    if (image && library.FreeByteArray)
        library.FreeByteArray(image);
    // Only 0 yields a template; a positive warning is reported with a message, like an error.
    if (result.captureCode == 0)
        result.templ = captured.copy();
    else
        result.message = errorMessage(library, result.captureCode);
    return result;
}

// Returns the first stored ID that matches, -1 when the whole list was compared without a match,
// and kIdentifyUnfinished when the search could not be completed, so that a lost reader is not
// taken for an unknown finger.
int identify(const CidbioFunctions& library, const std::string& templ, const Progress& progress)
{
    const InitBracket bracket(library);
    if (!bracket.usable())
        return kIdentifyUnfinished;
    std::vector<std::int64_t> ids;
    // Other codes say nothing the list does not; a stored template that cannot be read is
    // compared as empty and the search goes on.
    if (listIds(library, ids) == kIoOnHost)
        return kIdentifyUnfinished;
    LibraryText stored(library);
    for (const std::int64_t id : ids) {
        if (call(library.GetTemplate, id, stored.receive()) == kIoOnHost)
            return kIdentifyUnfinished;
        std::int32_t score = 0;
        const Code match = call(library.MatchTemplates, templ.c_str(), stored.data(), &score);
        if (match == 0)
            return static_cast<int>(id);
        // Any other nonzero code counts as no match for this ID, and the search moves on.
        if (match == kIoOnHost)
            return kIdentifyUnfinished;
        if (progress)
            progress();
    }
    return -1;
}

// Returns the ID used, or -1 on failure. 0 is a valid ID, given when the reader reports no stored
// ones, so callers must not test the result for zero.
int enrol(const CidbioFunctions& library, const std::string& templ)
{
    std::vector<std::int64_t> ids;
    const Code listed = listIds(library, ids);
    std::int64_t newId = 0;
    if (listed == 0)
        newId = nextFreeId(ids);
    else if (listed != 2) // WARNING_NO_IDS_ON_DEVICE: stored under 0
        return -1;        // the stored IDs are unknown, so any ID could overwrite a finger
    // Warnings count as failure here too, 3 for an overwritten template among them.
    if (call(library.SaveTemplate, newId, templ.c_str()) != 0)
        return -1;
    return static_cast<int>(newId);
}

Identity identity(const CidbioFunctions& library)
{
    Identity result;
    const InitBracket bracket(library);
    result.code = bracket.code();
    if (bracket.usable()) {
        // Tells a failure of the device query from one of Init, since the code below replaces
        // Init's.
        result.asked = true;
        LibraryText version(library);
        LibraryText serialNumber(library);
        LibraryText model(library);
        result.code = call(library.GetDeviceInfo, version.receive(), serialNumber.receive(), model.receive());
        // Copied even when the query failed; a text that was not delivered becomes empty.
        result.version = version.copy();
        result.serialNumber = serialNumber.copy();
        result.model = model.copy();
        if (result.code == 0)
            return result;
    }
    result.message = errorMessage(library, result.code);
    return result;
}

Code erase(const CidbioFunctions& library) { return call(library.DeleteAllTemplates); }

std::string errorMessage(const CidbioFunctions& library, Code code)
{
    if (!library.GetErrorMessage)
        return {};
    // The returned pointer is stored in the holder so that it is given back after the copy; a null
    // one reads as empty.
    LibraryText text(library);
    *text.receive() = library.GetErrorMessage(code);
    return text.copy();
}

namespace {

// The code is a template parameter because plain function pointers cannot carry it. The functions
// leave every output untouched, so callers rely on their own initial values.
template <Code C>
struct Answering {
    static Code none() { return C; }
    static char* message(Code) { return nullptr; }
    static Code capture(char**, std::uint8_t**, std::uint32_t*, std::uint32_t*, std::int32_t*) { return C; }
    static Code ids(std::int64_t**, std::uint32_t*) { return C; }
    static Code read(std::int64_t, char**) { return C; }
    static Code match(const char*, const char*, std::int32_t*) { return C; }
    static Code save(std::int64_t, const char*) { return C; }
    static Code info(char**, char**, char**) { return C; }

    static CidbioFunctions table()
    {
        CidbioFunctions t;
        t.Init = t.Terminate = t.DeleteAllTemplates = &none;
        t.GetErrorMessage = &message;
        t.CaptureImageAndTemplate = &capture;
        t.GetTemplateIDs = &ids;
        t.GetTemplate = &read;
        t.MatchTemplates = &match;
        t.SaveTemplate = &save;
        t.GetDeviceInfo = &info;
        return t;
    }
};

} // namespace

// Only two tables exist: any code other than kIoOnHost gets the one answering kUnavailable. Both
// last until the program ends, so the reference may be kept.
const CidbioFunctions& answeringEvery(Code code)
{
    static const CidbioFunctions unavailable = Answering<kUnavailable>::table();
    static const CidbioFunctions ioOnHost = Answering<kIoOnHost>::table();
    return code == kIoOnHost ? ioOnHost : unavailable;
}

} // namespace reader_operations
