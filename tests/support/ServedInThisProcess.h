#pragma once

#include "reader/ControliD.h"
#include "reader/LibraryLink.h"
#include "reader/ServedLibrary.h"

#include "helper/LibraryServer.h"

#include <optional>
#include <string>

// A library table's operations served by the helper's own serving code in this process: the
// requests, the wire and the serving as they work between the program and the helper, but the
// process and its pipe. A test makes this server end in the middle of a call of the library, or
// between two operations, as a helper that crashed would.
class ServedInThisProcess : public LibraryLink {
public:
    explicit ServedInThisProcess(const CidbioFunctions& library);
    ~ServedInThisProcess() override;

    bool start(cidbio_wire::LibraryFound& found, QString& why, QDeadlineTimer deadline) override;
    bool running() override { return mRunning; }
    std::optional<std::string> exchange(const std::string& request, QString& why, ReplyLimits limits) override;
    void stop() override { mRunning = false; }
    QString howItEnded() override { return QStringLiteral("ended as the test said"); }

    // The server ends in the middle of the next call of `function` ("GetTemplate"), once the
    // library ran it: the library sees no call after it.
    void endDuring(std::string function) { mEndDuring = std::move(function); }
    // The server ends now, between two operations.
    void endNow() { mRunning = false; }
    // The next start finds the library gone (or starts again when it is back).
    void libraryGone(bool gone) { mLibraryGone = gone; }
    // Every request after this is answered by `reply` instead (a body, without its length).
    void answerWith(std::string reply) { mForcedReply = std::move(reply); }

    int starts = 0;
    // The limits the last start and the last exchange were given.
    std::chrono::milliseconds startLimit{0};
    std::chrono::milliseconds silenceLimit{0};
    std::chrono::milliseconds wholeLimit{0};

private:
    friend struct EndingLibrary;
    const CidbioFunctions& mLibrary;
    bool mRunning = false;
    bool mLibraryGone = false;
    bool mEnded = false; // during the operation being served
    std::optional<std::string> mEndDuring;
    std::optional<std::string> mForcedReply;
};

// The two ways the program reaches the reader library: a table in its own process, or the helper.
enum class Way { InTheProgram, ThroughTheHelper };
const char* nameOf(Way way);

// Puts a test's library table behind a way for the reader's operations: the table itself, or a
// server of it in this process. The fake's own checks (calls, buffers back) then see what
// reached the library.
class ReaderWay {
public:
    ReaderWay(Way way, const CidbioFunctions& library);
    ~ReaderWay();
    ReaderWay(const ReaderWay&) = delete;
    ReaderWay& operator=(const ReaderWay&) = delete;

    ServedInThisProcess* server() { return mServer ? &*mServer : nullptr; }
    ServedLibrary* served() { return mServed ? &*mServed : nullptr; }

private:
    std::optional<ServedInThisProcess> mServer;
    std::optional<ServedLibrary> mServed;
};
