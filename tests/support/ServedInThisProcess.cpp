/*
 * Serves requests with the helper's own code inside the test's process, and lets a test cut the
 * serving off. exchange() hands a request to helper::LibraryServer over the table of
 * EndingLibrary, whose calls pass reaches() before they go to the test's library. Plain function
 * pointers carry no object, so they find the current server through gServing, and one may exist at
 * a time. start() has to succeed in loading before exchange() serves. ReaderWay puts the test's
 * table or such a server behind CIDBio.
 */
#include "ServedInThisProcess.h"

#include <stdexcept>

namespace {
ServedInThisProcess* gServing = nullptr;
} // namespace

// The library as the server calls it: the table's functions, until the one the test named has
// run; after it, as in a process that crashed there, nothing reaches the library but the given
// back buffers it handed out.
struct EndingLibrary {
    static bool reaches(const char* function)
    {
        ServedInThisProcess& s = *gServing;
        if (s.mEnded)
            return false;
        // The named call itself still goes through: after endDuring("GetTemplate") the next
        // GetTemplate runs in the library, and a MatchTemplates after it gets -8. The name is
        // cleared so that a server started again does not end at the same call.
        if (s.mEndDuring && *s.mEndDuring == function) {
            s.mEndDuring.reset();
            s.mEnded = true;
        }
        return true;
    }
    static const CidbioFunctions& f() { return gServing->mLibrary; }

// The name is both the table's member and the text compared with endDuring()'s, so Capture below
// answers to "CaptureImageAndTemplate".
#define ENDING_CALL(name, ...)                                                                            \
    if (!reaches(#name))                                                                                  \
        return -8;                                                                                        \
    return f().name(__VA_ARGS__);

    static CIDBIO_RetCode Init() { ENDING_CALL(Init) }
    static CIDBIO_RetCode Terminate() { ENDING_CALL(Terminate) }
    static char* GetErrorMessage(CIDBIO_RetCode code)
    {
        if (!reaches("GetErrorMessage"))
            return nullptr;
        return f().GetErrorMessage(code);
    }
    static CIDBIO_RetCode Capture(char** t, uint8_t** image, uint32_t* width, uint32_t* height, int32_t* quality)
    {
        ENDING_CALL(CaptureImageAndTemplate, t, image, width, height, quality)
    }
    static CIDBIO_RetCode GetTemplateIDs(int64_t** ids, uint32_t* length) { ENDING_CALL(GetTemplateIDs, ids, length) }
    static CIDBIO_RetCode GetTemplate(int64_t id, char** t) { ENDING_CALL(GetTemplate, id, t) }
    static CIDBIO_RetCode MatchTemplates(const char* a, const char* b, int32_t* score) { ENDING_CALL(MatchTemplates, a, b, score) }
    static CIDBIO_RetCode SaveTemplate(int64_t id, const char* t) { ENDING_CALL(SaveTemplate, id, t) }
    static CIDBIO_RetCode DeleteAllTemplates() { ENDING_CALL(DeleteAllTemplates) }
    static CIDBIO_RetCode GetDeviceInfo(char** v, char** s, char** m) { ENDING_CALL(GetDeviceInfo, v, s, m) }
#undef ENDING_CALL
    // Not held back by reaches(): a buffer handed out before the end would otherwise count as
    // never returned in the library's own checks.
    static void FreeString(char* s) { f().FreeString(s); }
    static void FreeByteArray(uint8_t* b) { f().FreeByteArray(b); }
    static void FreeIDArray(int64_t* ids) { f().FreeIDArray(ids); }

    static CidbioFunctions table()
    {
        CidbioFunctions t;
        t.Init = &Init;
        t.Terminate = &Terminate;
        t.GetErrorMessage = &GetErrorMessage;
        t.CaptureImageAndTemplate = &Capture;
        t.GetTemplateIDs = &GetTemplateIDs;
        t.GetTemplate = &GetTemplate;
        t.MatchTemplates = &MatchTemplates;
        t.SaveTemplate = &SaveTemplate;
        t.DeleteAllTemplates = &DeleteAllTemplates;
        t.GetDeviceInfo = &GetDeviceInfo;
        t.FreeString = &FreeString;
        t.FreeByteArray = &FreeByteArray;
        t.FreeIDArray = &FreeIDArray;
        return t;
    }
};

ServedInThisProcess::ServedInThisProcess(const CidbioFunctions& library) : mLibrary(library)
{
    // A throwing constructor runs no destructor, so the first server stays in gServing.
    if (gServing)
        throw std::logic_error("one server in this process at a time");
    gServing = this;
}

ServedInThisProcess::~ServedInThisProcess() { gServing = nullptr; }

bool ServedInThisProcess::start(cidbio_wire::LibraryFound& found, QString&, QDeadlineTimer deadline)
{
    ++starts;
    startLimit = std::chrono::milliseconds(deadline.remainingTime());
    found.besidePath = "served in this process";
    // A start that finds no library still returns true; the empty loadedPath and the reason tell
    // the caller, and mRunning is left as it was.
    if (mLibraryGone) {
        found.besideReason = "gone as the test said";
        found.besideExists = true;
        return true;
    }
    found.loadedPath = found.besidePath;
    mRunning = true;
    return true;
}

std::optional<std::string> ServedInThisProcess::exchange(const std::string& request, QString& why, ReplyLimits limits)
{
    silenceLimit = limits.silence;
    wholeLimit = limits.whole;
    if (!mRunning) {
        why = howItEnded();
        return std::nullopt;
    }
    static const CidbioFunctions ending = EndingLibrary::table();
    mEnded = false;
    // The request opens with its 4-byte length, which serve() does not take; the reply is cut the
    // same way below.
    const std::string reply = helper::LibraryServer(ending).serve(std::string_view(request).substr(sizeof(std::uint32_t)));
    // serve() has come back with a reply even so, but a crashed helper would have sent none, so it
    // is dropped.
    if (mEnded) {
        mRunning = false;
        why = howItEnded();
        return std::nullopt;
    }
    // The library has run the request by now; only its answer is replaced, on this and each later
    // exchange.
    if (mForcedReply)
        return mForcedReply;
    if (reply.empty()) {
        // The helper ends on a request it does not know.
        mRunning = false;
        why = QStringLiteral("the request was not one of the wire");
        return std::nullopt;
    }
    return reply.substr(sizeof(std::uint32_t));
}

const char* nameOf(Way way) { return way == Way::InTheProgram ? "InTheProgram" : "ThroughTheHelper"; }

ReaderWay::ReaderWay(Way way, const CidbioFunctions& library)
{
    if (way == Way::InTheProgram) {
        CIDBio::useFunctions(&library);
        return;
    }
    // The server is made first because mServed refers to it; members go in reverse order, so it
    // also outlives mServed.
    mServer.emplace(library);
    cidbio_wire::LibraryFound found;
    QString why;
    mServer->start(found, why, QDeadlineTimer());
    mServed.emplace(*mServer);
    CIDBio::useServer(&*mServed);
}

ReaderWay::~ReaderWay()
{
    if (mServer)
        CIDBio::useServer(nullptr);
}
