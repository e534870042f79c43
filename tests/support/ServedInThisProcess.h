#pragma once

#include "reader/ControliD.h"
#include "reader/LibraryLink.h"

#include "helper/LibraryServer.h"

#include <optional>
#include <string>

// A library table's calls served by the helper's own serving code in this process: the
// forwarding, the wire and the serving as they work between the program and the helper, but
// the process and its pipe. A test makes this server end in the middle of a call, or between
// two, as a helper that crashed would.
class ServedInThisProcess : public LibraryLink {
public:
    explicit ServedInThisProcess(const CidbioFunctions& library);

    bool start(cidbio_wire::LibraryFound& found, QString& why) override;
    bool running() override { return mRunning; }
    std::optional<std::string> exchange(const std::string& request, QString& why) override;
    void stop() override { mRunning = false; }
    QString howItEnded() override { return QStringLiteral("ended as the test said"); }

    // The server ends in the middle of the next call of `function`, after the library ran it.
    void endDuring(cidbio_wire::Call function) { mEndDuring = function; }
    // The server ends now, between two calls.
    void endNow() { mRunning = false; }
    // The next start finds the library gone (or starts again when it is back).
    void libraryGone(bool gone) { mLibraryGone = gone; }
    // Every request after this is answered by `reply` instead (a body, without its length).
    void answerWith(std::string reply) { mForcedReply = std::move(reply); }

    int starts = 0;

private:
    helper::LibraryServer mServer;
    bool mRunning = false;
    bool mLibraryGone = false;
    std::optional<cidbio_wire::Call> mEndDuring;
    std::optional<std::string> mForcedReply;
};

// The two ways the program reaches the reader library: in its own process, or through the helper.
enum class Way { InTheProgram, ThroughTheHelper };
const char* nameOf(Way way);

// Puts a test's library table behind a way for the binding: the table itself, or the forwarding
// table over a server of it in this process. The fake's own checks (calls, buffers back) then
// see what reached the library; handedOutNotFreed what the forwarding still waits for back.
class ReaderWay {
public:
    ReaderWay(Way way, const CidbioFunctions& library);
    ~ReaderWay();
    ReaderWay(const ReaderWay&) = delete;
    ReaderWay& operator=(const ReaderWay&) = delete;

    ServedInThisProcess* server() { return mServer ? &*mServer : nullptr; }
    int handedOutNotFreed() const;

private:
    std::optional<ServedInThisProcess> mServer;
};
