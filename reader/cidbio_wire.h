/* How the reader's operations cross between the program and the helper program that runs them
 * next to the library it loaded (cidbio-helper). Both sides build against this header, as both
 * the binding and the simulated reader build against cidbio.h. It knows nothing but the
 * operations' answers and the standard library.
 *
 * Every message is a 32-bit length and that many bytes. The program sends a request: the
 * operation's number and its input (a template, a code); the helper runs the whole operation, all
 * its library calls, and answers with its result. One operation is in flight at a time. While a
 * long one runs (an identification reading every stored template), the helper sends at most
 * about once a second a message of no bytes, a sign of life: the program's wait for the answer
 * is a limit on silence, and starts again on each. Numbers
 * cross in the x86 byte order (little-endian), texts as a presence byte, a 32-bit length and
 * their bytes. */
#pragma once

#include "reader/ReaderOperations.h"

#include <array>
#include <bit>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

static_assert(std::endian::native == std::endian::little, "the wire's numbers are written as they lie in memory");

namespace cidbio_wire {

inline constexpr std::uint8_t kVersion = 3;
// The largest message either side takes, and the largest text in one: a template is a few
// kilobytes.
inline constexpr std::uint32_t kMaxMessage = 64u << 20;
inline constexpr std::uint32_t kMaxItem = 16u << 20;

// The operations, in the order of their numbers.
enum class Operation : std::uint8_t { Probe, Capture, Identify, Enrol, Identity, Erase, ErrorMessage };
inline constexpr std::size_t kOperationCount = 7;
// The first request of a connection: it makes the helper load the library.
inline constexpr std::uint8_t kHello = 0xff;

// A message being written, its length in front.
class Writer {
public:
    Writer() : mBytes(sizeof(std::uint32_t), '\0') {}

    template <typename T>
    void number(T value)
    {
        static_assert(std::is_arithmetic_v<T>);
        append(&value, sizeof value);
    }
    void flag(bool on) { number<std::uint8_t>(on ? 1 : 0); }
    // NULL, or a text; one longer than kMaxItem crosses as NULL.
    void text(const char* text) { text ? this->text(std::string_view(text)) : flag(false); }
    void text(std::string_view text)
    {
        flag(text.size() <= kMaxItem);
        if (text.size() <= kMaxItem) {
            number(std::uint32_t(text.size()));
            append(text.data(), text.size());
        }
    }
    void append(const void* data, std::size_t size) { mBytes.append(static_cast<const char*>(data), size); }

    // The message as it crosses.
    std::string finish()
    {
        const auto length = std::uint32_t(mBytes.size() - sizeof(std::uint32_t));
        std::memcpy(mBytes.data(), &length, sizeof length);
        return std::move(mBytes);
    }

private:
    std::string mBytes;
};

// A message's body being read. Every read checks what is left; after the first that fails,
// every later one fails too.
class Reader {
public:
    explicit Reader(std::string_view body) : mRest(body) {}

    template <typename T>
    bool number(T& value)
    {
        static_assert(std::is_arithmetic_v<T>);
        if (!mOk || mRest.size() < sizeof value)
            return mOk = false;
        std::memcpy(&value, mRest.data(), sizeof value);
        mRest.remove_prefix(sizeof value);
        return true;
    }
    bool flag(bool& on)
    {
        std::uint8_t byte = 0;
        if (!number(byte) || byte > 1)
            return mOk = false;
        on = byte == 1;
        return true;
    }
    // A text: nullopt for NULL. The view points into the message.
    bool text(std::optional<std::string_view>& text)
    {
        bool present = false;
        std::uint32_t length = 0;
        if (!flag(present))
            return false;
        text.reset();
        if (!present)
            return true;
        if (!number(length) || length > kMaxItem || std::memchr(mRest.data(), '\0', std::min<std::size_t>(length, mRest.size())))
            return mOk = false;
        return bytes(length, text);
    }
    bool bytes(std::uint64_t size, std::optional<std::string_view>& out)
    {
        if (!mOk || size > mRest.size())
            return mOk = false;
        out = mRest.substr(0, std::size_t(size));
        mRest.remove_prefix(std::size_t(size));
        return true;
    }
    bool atEnd() const { return mOk && mRest.empty(); }
    bool ok() const { return mOk; }

private:
    std::string_view mRest;
    bool mOk = true;
};

// The sign of life, and how often at most it crosses.
inline std::string signOfLife() { return Writer().finish(); }
inline constexpr std::chrono::milliseconds kSignOfLifeEvery{1000};

/* ---- The operations: a request and its answer. ---- */

inline std::string request(Operation operation)
{
    Writer w;
    w.number(std::uint8_t(operation));
    return w.finish();
}
// Identify and Enrol take a template; ErrorMessage a code.
inline std::string request(Operation operation, std::string_view templ)
{
    Writer w;
    w.number(std::uint8_t(operation));
    w.text(templ);
    return w.finish();
}
inline std::string request(Operation operation, reader_operations::Code code)
{
    Writer w;
    w.number(std::uint8_t(operation));
    w.number(code);
    return w.finish();
}

// Each answer's fields, written and read in one order.
inline void put(Writer& w, reader_operations::Code code) { w.number(code); }
inline void put(Writer& w, std::int32_t id) { w.number(id); }
inline void put(Writer& w, const std::string& text) { w.text(std::string_view(text)); }
inline void put(Writer& w, const reader_operations::Capture& a)
{
    w.number(a.initCode);
    w.number(a.captureCode);
    put(w, a.templ);
    put(w, a.message);
}
inline void put(Writer& w, const reader_operations::Identity& a)
{
    w.number(a.code);
    w.flag(a.asked);
    for (const std::string* text : {&a.version, &a.serialNumber, &a.model, &a.message})
        put(w, *text);
}

inline bool take(Reader& r, reader_operations::Code& code) { return r.number(code); }
inline bool take(Reader& r, std::int32_t& id) { return r.number(id); }
inline bool take(Reader& r, std::string& text)
{
    std::optional<std::string_view> read;
    if (!r.text(read) || !read)
        return false;
    text.assign(*read);
    return true;
}
inline bool take(Reader& r, reader_operations::Capture& a)
{
    return r.number(a.initCode) && r.number(a.captureCode) && take(r, a.templ) && take(r, a.message);
}
inline bool take(Reader& r, reader_operations::Identity& a)
{
    return r.number(a.code) && r.flag(a.asked) && take(r, a.version) && take(r, a.serialNumber) && take(r, a.model)
           && take(r, a.message);
}

template <typename Answer>
std::string answer(const Answer& answer)
{
    Writer w;
    put(w, answer);
    return w.finish();
}

// An answer's body read whole; false when it is not one of this kind.
template <typename Answer>
bool readAnswer(std::string_view body, Answer& answer)
{
    Reader r(body);
    return take(r, answer) && r.atEnd();
}

// Runs the operation a request's body asks for on `library` and gives its answer as it
// crosses; empty when the body is no whole request. `progress` is called as an identification
// goes (after each stored template).
inline std::string serve(std::string_view body, const CidbioFunctions& library, const reader_operations::Progress& progress = {})
{
    namespace op = reader_operations;
    Reader r(body);
    std::uint8_t number = 0;
    if (!r.number(number) || number >= kOperationCount)
        return {};
    const auto withTemplate = [&](auto run) -> std::string {
        std::string templ;
        if (!take(r, templ) || !r.atEnd())
            return {};
        return answer(std::int32_t(run(library, templ)));
    };
    switch (Operation(number)) {
    case Operation::Identify:
        return withTemplate([&](const CidbioFunctions& l, const std::string& t) { return op::identify(l, t, progress); });
    case Operation::Enrol:
        return withTemplate(&op::enrol);
    case Operation::ErrorMessage: {
        op::Code code = 0;
        if (!r.number(code) || !r.atEnd())
            return {};
        return answer(op::errorMessage(library, code));
    }
    default:
        break;
    }
    if (!r.atEnd())
        return {};
    switch (Operation(number)) {
    case Operation::Probe:
        return answer(op::probe(library));
    case Operation::Capture:
        return answer(op::capture(library));
    case Operation::Identity:
        return answer(op::identity(library));
    case Operation::Erase:
        return answer(op::erase(library));
    default:
        return {};
    }
}

/* ---- The first exchange: the helper loads the library and says how that went. ---- */

// Where the helper looked for the library and what its loader said; texts in UTF-8.
struct LibraryFound {
    std::string besidePath;        // the library's file beside the helper
    bool besideExists = false;
    std::string besideReason;      // why it did not load from there
    std::string systemName;        // the name looked for in the system's folder
    std::string systemReason;      // why it did not load from there
    std::string loadedPath;        // what loaded; empty when nothing did
    std::string missingFunctions;  // of a loaded one, the functions it lacks, by ", "
};

inline std::string helloRequest()
{
    Writer w;
    w.number(kHello);
    w.number(kVersion);
    return w.finish();
}

inline bool isHello(std::string_view body)
{
    Reader r(body);
    std::uint8_t call = 0;
    std::uint8_t version = 0;
    return r.number(call) && r.number(version) && r.atEnd() && call == kHello && version == kVersion;
}

inline std::string helloReply(const LibraryFound& found)
{
    Writer w;
    w.number(kVersion);
    w.text(std::string_view(found.besidePath));
    w.flag(found.besideExists);
    for (const std::string* text : {&found.besideReason, &found.systemName, &found.systemReason, &found.loadedPath,
                                    &found.missingFunctions})
        w.text(std::string_view(*text));
    return w.finish();
}

inline bool readHelloReply(std::string_view body, LibraryFound& found)
{
    Reader r(body);
    std::uint8_t version = 0;
    if (!r.number(version) || version != kVersion)
        return false;
    std::optional<std::string_view> text;
    const auto next = [&](std::string& into) {
        if (r.text(text) && text)
            into.assign(*text);
        return r.ok() && text.has_value();
    };
    return next(found.besidePath) && r.flag(found.besideExists) && next(found.besideReason) && next(found.systemName)
           && next(found.systemReason) && next(found.loadedPath) && next(found.missingFunctions) && r.atEnd();
}

} // namespace cidbio_wire
