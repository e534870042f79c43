#pragma once

#include "reader/LibraryLink.h"
#include "reader/cidbio_wire.h"

#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

// How long each operation may stay silent, counted from its request (a server started for it
// has its own limit before): an identification's signs of life start its wait again, so only a
// library call that itself hangs ends it, however many templates are stored. A capture waits
// for its finger up to the reader's own time-out (some seconds; the simulated reader's is 10 s
// by default), so its limit is that and a wide margin; every other operation is the library's
// own work, far shorter. The server's start is the library's load (a USB scan, say). A limit on
// silence must leave room for a sign of life (about a second apart) and one template's reading.
struct OperationLimits {
    std::chrono::milliseconds capture{std::chrono::seconds(60)};
    std::chrono::milliseconds other{std::chrono::seconds(20)};
    std::chrono::milliseconds start{std::chrono::seconds(60)};
    // An identification in all, however lively: a library whose every call fails slowly must not
    // hold the pass, and a close waiting for it, for hours. 5 000 templates read at 60 ms each
    // over USB fit in it.
    std::chrono::milliseconds identification{std::chrono::minutes(5)};
};

// The reader's operations run by a server of the library (the helper program) through a link:
// each operation is one exchange, with a time limit of its own.
//
// A server that ends during an operation (a crash in the library, killed, its pipe broken) or
// stays silent past the operation's limit (a library that hangs: it is then ended) leaves that
// operation without an answer, and the notice says so once. The next operation starts a server
// again. What the operation answers then is the caller's: as if every call had answered
// ERROR_IO_ON_HOST.
class ServedLibrary {
public:
    explicit ServedLibrary(LibraryLink& link) : mLink(link), mSeenRunning(link.running()) {}
    ServedLibrary(const ServedLibrary&) = delete;
    ServedLibrary& operator=(const ServedLibrary&) = delete;

    // One operation's exchange: the answer's body, or why there is none.
    struct Exchange {
        std::optional<std::string> reply;
        QString problem;  // what the notice said, or that the server could not start again
        bool cut = false; // a server took the request and gave no answer: the work may be done
    };
    Exchange exchange(cidbio_wire::Operation operation, const std::string& request);
    // An answer that was not one of its operation: nothing more from that server can be trusted.
    void brokeTheWire(cidbio_wire::Operation operation, Exchange& exchanged);

    ReplyLimits limitsOf(cidbio_wire::Operation operation) const;
    std::chrono::milliseconds startLimit() const { return mLimits.start; }
    void setLimits(OperationLimits limits) { mLimits = limits; }

    // Told, once each time, that the server stopped, in Portuguese; on the thread that asked.
    static void onStopped(std::function<void(const QString&)> notice);

private:
    bool serverReady(QString& problem);
    QString stopped(std::optional<cidbio_wire::Operation> during, const QString& why);

    LibraryLink& mLink;
    OperationLimits mLimits;
    bool mSeenRunning;     // a server ran: one gone is to be said, one never started is not
    bool mEndSaid = false; // the end of the server started last was said already
    bool mRestartFailureSaid = false;
};
