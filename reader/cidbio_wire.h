/* How the reader library's calls cross between the program and the helper program that loads
 * the library for it (cidbio-helper: a 32-bit library cannot be loaded by the 64-bit program).
 * Both sides build against this header, as both the binding and the simulated reader build
 * against cidbio.h. It knows nothing but that header and the standard library.
 *
 * Every message is a 32-bit length and that many bytes. The program sends a request: the call's
 * number and its inputs; the helper answers with the call's result and every output the library
 * gave. One call is in flight at a time. Numbers cross in the x86 byte order (little-endian),
 * texts as a presence byte, a 32-bit length and their bytes (so a NULL stays NULL), arrays as a
 * presence byte and as many elements as the call's other outputs say (ArrayLength). An output
 * parameter crosses in the request as one byte: whether the caller gave somewhere to put it. */
#pragma once

#include "reader/cidbio.h"

#include <array>
#include <bit>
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

inline constexpr std::uint8_t kVersion = 1;
// The largest message either side takes, and the largest text or array in one: an image is some
// hundred kilobytes, a thousand IDs eight.
inline constexpr std::uint32_t kMaxMessage = 64u << 20;
inline constexpr std::uint32_t kMaxItem = 16u << 20;

// The library's calls that the helper serves, in the order of their numbers: the one list both
// sides expand. The free functions do not cross: each side frees what it handed out itself.
#define CIDBIO_WIRE_CALLS(X)                                                                        \
    X(Init) X(Terminate) X(GetErrorMessage) X(CaptureImageAndTemplate) X(GetTemplateIDs) X(GetTemplate) \
        X(MatchTemplates) X(SaveTemplate) X(DeleteAllTemplates) X(GetDeviceInfo)

enum class Call : std::uint8_t {
#define CIDBIO_WIRE_ENUM(name) name,
    CIDBIO_WIRE_CALLS(CIDBIO_WIRE_ENUM)
#undef CIDBIO_WIRE_ENUM
};
#define CIDBIO_WIRE_COUNT(name) +1
inline constexpr std::size_t kCallCount = 0 CIDBIO_WIRE_CALLS(CIDBIO_WIRE_COUNT);
#undef CIDBIO_WIRE_COUNT
// The first request of a connection: it makes the helper load the library.
inline constexpr std::uint8_t kHello = 0xff;

// A call's function type and the name the library exports it under.
template <Call>
struct CallInfo;
#define CIDBIO_WIRE_INFO(name)                                          \
    template <>                                                         \
    struct CallInfo<Call::name> {                                       \
        using Function = decltype(&CIDBIO_##name);                      \
        static constexpr const char* exportName = "CIDBIO_" #name;      \
    };
CIDBIO_WIRE_CALLS(CIDBIO_WIRE_INFO)
#undef CIDBIO_WIRE_INFO

inline constexpr std::array<const char*, kCallCount> kExportNames{
#define CIDBIO_WIRE_NAME(name) "CIDBIO_" #name,
    CIDBIO_WIRE_CALLS(CIDBIO_WIRE_NAME)
#undef CIDBIO_WIRE_NAME
};

// How many elements an array output of a call holds, as the call's other outputs tell; both
// sides ask it with the call's own arguments, once the numbers are in place.
template <Call>
struct ArrayLength;
template <>
struct ArrayLength<Call::CaptureImageAndTemplate> {
    // The image is width x height bytes.
    static std::uint64_t of(char**, std::uint8_t**, std::uint32_t* width, std::uint32_t* height, std::int32_t*)
    {
        return width && height ? std::uint64_t(*width) * *height : 0;
    }
};
template <>
struct ArrayLength<Call::GetTemplateIDs> {
    static std::uint64_t of(std::int64_t**, std::uint32_t* len) { return len ? *len : 0; }
};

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

/* How each kind of parameter crosses, both ways. On the helper's side a parameter is Held for the
 * call (decoded from the request, and what the library writes into) and passed to the library;
 * its output is then written into the reply and what the library handed out given back to it
 * (`library.release`). On the program's side a parameter is written into the request, and its
 * output read from the reply into Staged, then delivered to the caller, texts and arrays handed
 * out by `handOut` for the caller to free with the table's free functions. */
template <typename T>
struct Param;

template <typename T>
struct ValueIn {
    static constexpr bool isOutput = false;
    static constexpr bool isArray = false;
    using Held = T;
    struct Staged {};
    static void request(Writer& w, T value) { w.number(value); }
    static bool take(Reader& r, Held& held) { return r.number(held); }
    static T pass(Held& held) { return held; }
};
template <>
struct Param<std::int64_t> : ValueIn<std::int64_t> {};
template <>
struct Param<CIDBIO_RetCode> : ValueIn<CIDBIO_RetCode> {};

template <>
struct Param<const char*> {
    static constexpr bool isOutput = false;
    static constexpr bool isArray = false;
    struct Held {
        std::optional<std::string> text;
    };
    struct Staged {};
    static void request(Writer& w, const char* text) { w.text(text); }
    static bool take(Reader& r, Held& held)
    {
        std::optional<std::string_view> text;
        if (!r.text(text))
            return false;
        if (text)
            held.text.emplace(*text);
        return true;
    }
    static const char* pass(Held& held) { return held.text ? held.text->c_str() : nullptr; }
};

// Where the library writes an output: the helper's own, or NULL when the caller gave NULL.
template <typename Value>
struct Out {
    static constexpr bool isOutput = true;
    struct Held {
        bool given = false;
        Value value{};
    };
    static void request(Writer& w, Value* where) { w.flag(where != nullptr); }
    static bool take(Reader& r, Held& held) { return r.flag(held.given); }
    static Value* pass(Held& held) { return held.given ? &held.value : nullptr; }
    static void clear(Value* where)
    {
        if (where)
            *where = Value{};
    }
};

// A number out: a size, a quality, a score.
template <typename Value>
struct NumberOut : Out<Value> {
    static constexpr bool isArray = false;
    using Held = typename Out<Value>::Held;
    template <typename Library>
    static void reply(Writer& w, Held& held, const Library&)
    {
        if (held.given)
            w.number(held.value);
    }
    using Staged = Value;
    static bool receive(Reader& r, Value* where, Staged& staged) { return !where || r.number(staged); }
    template <typename HandOut>
    static void deliver(Value* where, Staged& staged, HandOut&)
    {
        if (where)
            *where = staged;
    }
};
template <>
struct Param<std::uint32_t*> : NumberOut<std::uint32_t> {};
template <>
struct Param<std::int32_t*> : NumberOut<std::int32_t> {};

// A text out, handed out by the library.
template <>
struct Param<char**> : Out<char*> {
    static constexpr bool isArray = false;
    template <typename Library>
    static void reply(Writer& w, Held& held, const Library& library)
    {
        if (!held.given)
            return;
        w.text(held.value);
        library.release(held.value);
    }
    using Staged = std::optional<std::string_view>;
    static bool receive(Reader& r, char** where, Staged& staged) { return !where || r.text(staged); }
    template <typename HandOut>
    static void deliver(char** where, Staged& staged, HandOut& handOut)
    {
        if (where)
            *where = staged ? handOut.text(*staged) : nullptr;
    }
};

// An array out, handed out by the library; its length comes from ArrayLength.
template <typename Element>
struct ArrayOut : Out<Element*> {
    static constexpr bool isArray = true;
    using Held = typename Out<Element*>::Held;
    template <typename Library>
    static void reply(Writer& w, Held& held, std::uint64_t length, const Library& library)
    {
        if (!held.given)
            return;
        const bool sent = held.value && length <= kMaxItem / sizeof(Element);
        w.flag(sent);
        if (sent)
            w.append(held.value, std::size_t(length) * sizeof(Element));
        if (held.value)
            library.release(held.value);
    }
    using Staged = std::optional<std::string_view>;
    static bool receive(Reader& r, Element** where, std::uint64_t length, Staged& staged)
    {
        bool present = false;
        if (!where)
            return true;
        if (!r.flag(present))
            return false;
        staged.reset();
        return !present || (length <= kMaxItem / sizeof(Element) && r.bytes(length * sizeof(Element), staged));
    }
    template <typename HandOut>
    static void deliver(Element** where, Staged& staged, HandOut& handOut)
    {
        if (where)
            *where = staged ? handOut.template array<Element>(*staged) : nullptr;
    }
};
template <>
struct Param<std::uint8_t**> : ArrayOut<std::uint8_t> {};
template <>
struct Param<std::int64_t**> : ArrayOut<std::int64_t> {};

// What a call returns: a code, or (GetErrorMessage) a text handed out.
template <typename R>
struct Result;
template <>
struct Result<CIDBIO_RetCode> {
    template <typename Library>
    static void reply(Writer& w, CIDBIO_RetCode code, const Library&)
    {
        w.number(code);
    }
    using Staged = CIDBIO_RetCode;
    static bool receive(Reader& r, Staged& staged) { return r.number(staged); }
    template <typename HandOut>
    static CIDBIO_RetCode deliver(Staged& staged, HandOut&)
    {
        return staged;
    }
};
template <>
struct Result<char*> {
    template <typename Library>
    static void reply(Writer& w, char* text, const Library& library)
    {
        w.text(text);
        if (text)
            library.release(text);
    }
    using Staged = std::optional<std::string_view>;
    static bool receive(Reader& r, Staged& staged) { return r.text(staged); }
    template <typename HandOut>
    static char* deliver(Staged& staged, HandOut& handOut)
    {
        return staged ? handOut.text(*staged) : nullptr;
    }
};

template <typename F>
struct Signature;
template <typename R, typename... A>
struct Signature<R (*)(A...)> {
    using Return = R;
    using Arguments = std::tuple<A...>;
};

// Calls `each` with std::integral_constant<std::size_t, I> for I = 0 .. N-1, in order.
template <std::size_t N, typename Each>
void forEachIndex(Each&& each)
{
    [&]<std::size_t... I>(std::index_sequence<I...>) { (each(std::integral_constant<std::size_t, I>{}), ...); }(
        std::make_index_sequence<N>{});
}

/* ---- The program's side. ---- */

// A call's request, as it crosses.
template <Call C, typename... A>
std::string requestOf(A... arguments)
{
    Writer w;
    w.number(std::uint8_t(C));
    (Param<A>::request(w, arguments), ...);
    return w.finish();
}

// Sets every output the caller gave to nothing handed out: what a call that got no answer leaves.
template <typename... A>
void clearOutputs(A... arguments)
{
    [[maybe_unused]] const auto clearOne = [](auto argument) {
        if constexpr (Param<decltype(argument)>::isOutput)
            Param<decltype(argument)>::clear(argument);
    };
    (clearOne(arguments), ...);
}

// Reads a call's reply into the caller's outputs and its result. False, with nothing handed out
// and no output written but numbers, when the reply is not one of this call.
template <Call C, typename R, typename HandOut, typename... A>
bool deliverReply(std::string_view body, R& result, HandOut& handOut, A... arguments)
{
    using Types = std::tuple<A...>;
    Reader r(body);
    typename Result<R>::Staged stagedResult{};
    std::tuple<typename Param<A>::Staged...> staged{};
    [[maybe_unused]] auto all = std::forward_as_tuple(arguments...);
    bool ok = Result<R>::receive(r, stagedResult);
    // The numbers and texts in their order, each number put in place at once, then the arrays,
    // whose lengths the numbers give.
    forEachIndex<sizeof...(A)>([&](auto index) {
        using P = Param<std::tuple_element_t<index, Types>>;
        if constexpr (P::isOutput && !P::isArray) {
            ok = ok && P::receive(r, std::get<index>(all), std::get<index>(staged));
            if constexpr (std::is_arithmetic_v<typename P::Staged>) {
                if (ok)
                    P::deliver(std::get<index>(all), std::get<index>(staged), handOut);
            }
        }
    });
    forEachIndex<sizeof...(A)>([&](auto index) {
        using P = Param<std::tuple_element_t<index, Types>>;
        if constexpr (P::isArray)
            ok = ok && P::receive(r, std::get<index>(all), ArrayLength<C>::of(arguments...), std::get<index>(staged));
    });
    if (!(ok && r.atEnd()))
        return false;
    forEachIndex<sizeof...(A)>([&](auto index) {
        using P = Param<std::tuple_element_t<index, Types>>;
        if constexpr (P::isOutput && !std::is_arithmetic_v<typename P::Staged>)
            P::deliver(std::get<index>(all), std::get<index>(staged), handOut);
    });
    result = Result<R>::deliver(stagedResult, handOut);
    return true;
}

/* ---- The helper's side. ---- */

// Serves one request of call C: decodes its inputs, calls the library's `function` through
// `invoke` (given std::type_identity of the result type, the function and the arguments) and
// writes the reply, giving back to the library what it handed out. Empty when the request is not
// one of this call.
template <Call C, typename Library, typename Invoke>
std::string serveCall(Reader& r, const Library& library, void* function, Invoke&& invoke)
{
    using Sig = Signature<typename CallInfo<C>::Function>;
    return [&]<typename... A>(std::tuple<A...>*) -> std::string {
        using R = typename Sig::Return;
        using Types = std::tuple<A...>;
        std::tuple<typename Param<A>::Held...> held{};
        const bool ok = std::apply([&](auto&... h) { return (Param<A>::take(r, h) && ... && true); }, held);
        if (!ok || !r.atEnd())
            return {};
        const R result = std::apply(
            [&](auto&... h) { return invoke(std::type_identity<R>{}, function, Param<A>::pass(h)...); }, held);
        Writer w;
        Result<R>::reply(w, result, library);
        forEachIndex<sizeof...(A)>([&](auto index) {
            using P = Param<std::tuple_element_t<index, Types>>;
            if constexpr (P::isOutput && !P::isArray)
                P::reply(w, std::get<index>(held), library);
        });
        forEachIndex<sizeof...(A)>([&](auto index) {
            using P = Param<std::tuple_element_t<index, Types>>;
            if constexpr (P::isArray) {
                const std::uint64_t length
                    = std::apply([](auto&... h) { return ArrayLength<C>::of(Param<A>::pass(h)...); }, held);
                P::reply(w, std::get<index>(held), length, library);
            }
        });
        return w.finish();
    }(static_cast<typename Sig::Arguments*>(nullptr));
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
