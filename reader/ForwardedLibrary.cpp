/*
 * Builds a function table whose entries run in another process. Each entry encodes its arguments
 * into a request, passes it through one shared state object to the link, and writes the reply into
 * the caller's output pointers. That object also tracks whether an Init...Terminate bracket is
 * open, whether the server was lost inside it, and what the notice has already said. Buffers in a
 * reply become local copies, counted until the table's free functions take them back. The state
 * has no lock, so calls must come one at a time.
 */
#include "reader/ForwardedLibrary.h"

#include "platform/AnsiCodePage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>

namespace {

using cidbio_wire::Call;

// Copies of what a reply brought back, for the caller to give to the table's free functions.
struct HandOut {
    int outstanding = 0;

    void* copy(const void* data, std::size_t size, std::size_t extra)
    {
        // At least one byte is asked for, so a null result means only that memory ran out, even
        // for an empty array.
        void* buffer = std::malloc(size + extra > 0 ? size + extra : 1);
        if (!buffer)
            throw std::bad_alloc();
        // An empty view may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (size > 0)
            std::memcpy(buffer, data, size);
        ++outstanding;
        return buffer;
    }
    // The extra byte holds the terminator: "abc" takes four bytes, three copied and the fourth set
    // to zero.
    char* text(std::string_view text)
    {
        auto* copied = static_cast<char*>(copy(text.data(), text.size(), 1));
        copied[text.size()] = '\0';
        return copied;
    }
    template <typename Element>
    Element* array(std::string_view bytes)
    {
        return static_cast<Element*>(copy(bytes.data(), bytes.size(), 0));
    }
    void free(void* buffer)
    {
        if (!buffer)
            return;
        --outstanding;
        std::free(buffer);
    }
};

class Forwarding {
public:
    LibraryLink* link = nullptr;
    std::function<void(const QString&)> notice;
    HandOut handOut;
    // What GetErrorMessage answers while the calls answer kStopped: why they do.
    QString stopText;

    // Init opens the bracket before the server is looked at, so a failed start during Init already
    // marks the whole bracket as stopped. A nullopt means that no reply came, whether or not the
    // request was sent.
    std::optional<std::string> exchange(Call call, const std::string& request)
    {
        if (call == Call::Init)
            mInBracket = true;
        std::optional<std::string> reply;
        if (!mStoppedInBracket && serverReady(call)) {
            QString why;
            reply = link->exchange(request, why);
            if (!reply)
                stopped(call, why);
        }
        // Cleared after the exchange, and even when Terminate was not sent: a loss during
        // Terminate itself must not carry over to the next operation.
        if (call == Call::Terminate)
            mInBracket = mStoppedInBracket = false;
        return reply;
    }

    // A reply that was not one of its call: nothing more from that server can be trusted.
    void brokeTheWire(Call call)
    {
        // The exchange is over by now, so a bad reply to Terminate finds the bracket closed and
        // does not block the next call.
        link->stop();
        stopped(call, QStringLiteral("o programa auxiliar respondeu fora do protocolo"));
    }

    // The link is borrowed: the caller keeps it alive while it is in use, and the one it replaces
    // is not stopped here. The flags start afresh because they described the former server.
    void useLink(LibraryLink* newLink)
    {
        link = newLink;
        mInBracket = mStoppedInBracket = mEndSaid = mRestartFailureSaid = false;
        stopText = link ? QString() : QStringLiteral("A biblioteca do leitor não está carregada.");
    }

private:
    bool serverReady(Call call)
    {
        if (!link)
            return false;
        if (link->running())
            return true;
        // Gone between two calls: said once, as an end in the middle of one is.
        if (!mEndSaid)
            stopped(std::nullopt, link->howItEnded());
        if (mStoppedInBracket && call != Call::Init)
            return false;
        cidbio_wire::LibraryFound found;
        QString why;
        // A server that starts is not enough: its library must also have loaded with every
        // function, otherwise the server is ended again and this counts as a failed restart.
        if (link->start(found, why)) {
            why = libraryProblem(found);
            if (why.isEmpty()) {
                mEndSaid = mRestartFailureSaid = false;
                stopText.clear();
                return true;
            }
            link->stop();
        }
        stopText = QStringLiteral("A biblioteca do leitor não pôde ser carregada de novo: %1").arg(why);
        // Outside a bracket each call tries a new start, so only the first failure in a row is
        // announced; a successful start arms the notice again.
        if (!mRestartFailureSaid && notice)
            notice(stopText);
        mRestartFailureSaid = true;
        mEndSaid = true;
        // Inside a bracket one failed start is enough: the calls up to Terminate answer without
        // trying again.
        mStoppedInBracket = mInBracket;
        return false;
    }

    // With no call given, the server went between two calls and the text names none. The export
    // names are indexed by the call's value, so their order must follow the enum.
    void stopped(std::optional<Call> during, const QString& why)
    {
        mEndSaid = true;
        mStoppedInBracket = mInBracket;
        stopText = during ? QStringLiteral("A biblioteca do leitor parou durante %1 (%2).")
                                .arg(QString::fromLatin1(cidbio_wire::kExportNames[std::size_t(*during)]), why)
                          : QStringLiteral("A biblioteca do leitor parou (%1).").arg(why);
        stopText += QStringLiteral(" Ela será carregada de novo na próxima operação do leitor.");
        if (notice)
            notice(stopText);
    }

    bool mInBracket = false;
    bool mStoppedInBracket = false;
    bool mEndSaid = false;           // the end of the server started last was said already
    bool mRestartFailureSaid = false;
};

// Table entries are plain function pointers and carry no object, so they all reach their state
// here.
Forwarding& forwarding()
{
    static Forwarding instance;
    return instance;
}

template <typename R>
R stoppedAnswer();
template <>
CIDBIO_RetCode stoppedAnswer() { return CIDBIO_RetCode(ForwardedLibrary::kStopped); }
template <>
char* stoppedAnswer()
{
    // Handed out through the same counter as a real reply's text, so the caller frees it in the
    // usual way.
    const QByteArray text = platform::toAnsi(forwarding().stopText);
    return text.isEmpty() ? nullptr : forwarding().handOut.text(std::string_view(text.constData(), std::size_t(text.size())));
}

template <Call C, typename F>
struct Forwarder;
// Takes the result and argument types from the slot's own pointer type, so the generated function
// fits the slot exactly.
template <Call C, typename R, typename... A>
struct Forwarder<C, R (*)(A...)> {
    static R call(A... arguments)
    {
        Forwarding& f = forwarding();
        if (const std::optional<std::string> reply = f.exchange(C, cidbio_wire::requestOf<C>(arguments...))) {
            R result{};
            if (cidbio_wire::deliverReply<C>(*reply, result, f.handOut, arguments...))
                return result;
            f.brokeTheWire(C);
        }
        // Reached both without a reply and after one that could not be delivered.
        cidbio_wire::clearOutputs(arguments...);
        return stoppedAnswer<R>();
    }
};

// Frees locally, without a request: the buffers were allocated in this process by the copies
// above.
template <typename T>
void giveBack(T* buffer)
{
    forwarding().handOut.free(buffer);
}

CidbioFunctions makeTable()
{
    CidbioFunctions table;
// For Init this becomes table.Init = &Forwarder<Call::Init, decltype(table.Init)>::call, so a slot
// and its Call value must share one name.
#define FORWARDED_SLOT(name) table.name = &Forwarder<Call::name, decltype(table.name)>::call;
    CIDBIO_WIRE_CALLS(FORWARDED_SLOT)
#undef FORWARDED_SLOT
    table.FreeString = &giveBack<char>;
    table.FreeByteArray = &giveBack<std::uint8_t>;
    table.FreeIDArray = &giveBack<std::int64_t>;
    return table;
}

} // namespace

namespace ForwardedLibrary {

const CidbioFunctions& functions()
{
    static const CidbioFunctions table = makeTable();
    return table;
}

void useLink(LibraryLink* link) { forwarding().useLink(link); }

void onStopped(std::function<void(const QString&)> notice) { forwarding().notice = std::move(notice); }

int handedOutNotFreed() { return forwarding().handOut.outstanding; }

} // namespace ForwardedLibrary
