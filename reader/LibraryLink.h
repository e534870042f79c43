#pragma once

#include "reader/cidbio_wire.h"

#include <QDeadlineTimer>
#include <QString>

#include <chrono>
#include <optional>
#include <string>

// How long a server may take over one reply: silent at most `silence` (each sign of life starts
// that wait again), and at most `whole` in all, however lively.
struct ReplyLimits {
    std::chrono::milliseconds silence;
    std::chrono::milliseconds whole;
};

// One way to a server of the reader's operations: the helper program, or in tests a server in
// the test's own process.
class LibraryLink {
public:
    virtual ~LibraryLink() = default;

    // Starts a server and has it load the library, by the deadline: false when no server answered,
    // `why` then saying why; otherwise `found` says what the server's loader made of the library.
    virtual bool start(cidbio_wire::LibraryFound& found, QString& why, QDeadlineTimer deadline) = 0;
    // Whether the server started last is still there to take a call.
    virtual bool running() = 0;
    // The reply's body to one request, waited for while the server is there and within `limits`;
    // nullopt when it ended first, broke the wire or passed a limit (it is then ended); `why` then
    // says how.
    virtual std::optional<std::string> exchange(const std::string& request, QString& why, ReplyLimits limits) = 0;
    // Ends the server, which answered outside the wire.
    virtual void stop() = 0;
    // How the server that is no longer running ended.
    virtual QString howItEnded() = 0;
};

// What the loader made of the library, as the operator reads it: why it did not load, or which
// functions it lacks; empty when it loaded whole.
QString libraryProblem(const cidbio_wire::LibraryFound& found);
