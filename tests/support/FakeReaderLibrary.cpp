/*
 * Answers the calls made through a CidbioFunctions table from data that a test has set on one
 * FakeReaderLibrary object. The constructor fills the table with the static functions of
 * FakeEntryPoints and binds it; each of them finds the object again through gCurrent. Most note
 * the call, run a script if one is set, and take their return code from code(). Buffers go out
 * through give() and come back through take(), so the object knows which are still live.
 * GetErrorMessage and the three free functions leave no entry in calls.
 */
#include "FakeReaderLibrary.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {
// The table's entries are plain functions with no context argument, so this pointer is their way
// to the object. It has room for one: a second object would replace the first.
FakeReaderLibrary* gCurrent = nullptr;

// A test's script acts on the window, whose thread is not the reader's: it runs there, while
// the capture waits for it, and what it throws comes out of the capture.
void whileTheWindowWaits(const std::function<void()>& script)
{
    QCoreApplication* application = QCoreApplication::instance();
    // On the application's own thread a blocking queued call would wait for itself for ever, so
    // the script runs directly there, as it does without an application.
    if (!application || QThread::currentThread() == application->thread()) {
        script();
        return;
    }
    // An exception may not pass through Qt's event loop, so it is caught on the window's thread
    // and thrown again on the calling one. The captured references stay valid because the call
    // blocks until the script is done.
    std::exception_ptr thrown;
    QMetaObject::invokeMethod(
        application,
        [&] {
            try {
                script();
            } catch (...) {
                thrown = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (thrown)
        std::rethrow_exception(thrown);
}
} // namespace

FakeReaderLibrary& FakeReaderLibrary::current()
{
    if (!gCurrent)
        throw std::logic_error("no fake reader library");
    return *gCurrent;
}

// Queued codes go first, one a call, then the standing default, then the caller's fallback. With
// -2 queued and a default of 5, successive calls give -2, 5, 5.
int FakeReaderLibrary::code(const std::string& function, int fallback)
{
    auto& queue = mQueued[function];
    if (!queue.empty()) {
        const int next = queue.front();
        queue.pop_front();
        return next;
    }
    const auto found = mDefaults.find(function);
    return found == mDefaults.end() ? fallback : found->second;
}

void FakeReaderLibrary::give(void* buffer)
{
    mLive.push_back(buffer);
    ++mHandedOut;
}

// A pointer that is not on the live list only raises mFreedTwice and is not freed, so a second
// free is counted instead of corrupting the heap.
void FakeReaderLibrary::take(void* buffer)
{
    const auto found = std::find(mLive.begin(), mLive.end(), buffer);
    if (found == mLive.end()) {
        ++mFreedTwice;
        return;
    }
    mLive.erase(found);
    --mHandedOut;
    std::free(buffer);
}

char* FakeReaderLibrary::handOut(const std::string& text)
{
    // malloc, because take() releases with std::free; the extra byte holds the terminating zero.
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    give(copy);
    return copy;
}

struct FakeEntryPoints {
    static FakeReaderLibrary& f() { return FakeReaderLibrary::current(); }

    static CIDBIO_RetCode Init()
    {
        f().calls.push_back("Init");
        if (const auto script = f().duringInit) // a copy: the script may clear its own
            whileTheWindowWaits(script);
        if (const auto script = f().insideInit)
            script();
        // Read after both scripts, so a script can still queue the answer to this very call.
        return CIDBIO_RetCode(f().code("Init", 0));
    }
    static CIDBIO_RetCode Terminate()
    {
        f().calls.push_back("Terminate");
        return CIDBIO_RetCode(f().code("Terminate", 0));
    }
    static char* GetErrorMessage(CIDBIO_RetCode error)
    {
        // A code without a message gives a null pointer and hands nothing out.
        const auto found = f().messages.find(error);
        return found == f().messages.end() ? nullptr : f().handOut(found->second);
    }
    static CIDBIO_RetCode Capture(char** t, uint8_t** image, uint32_t* width, uint32_t* height, int32_t* quality)
    {
        f().calls.push_back("CaptureImageAndTemplate");
        if (const auto script = f().duringCapture) // a copy: the script may clear its own
            whileTheWindowWaits(script);
        const int rc = f().code("CaptureImageAndTemplate", f().captures.empty() ? -6 : 0);
        // Any code but 0 leaves the outputs untouched and keeps the capture in the queue for a
        // later call. A success hands out two buffers, the template and the image, and each has to
        // be freed.
        if (rc == 0 && !f().captures.empty()) {
            *t = f().handOut(f().captures.front());
            f().captures.pop_front();
            *image = static_cast<uint8_t*>(std::malloc(4));
            f().give(*image);
            *width = 2;
            *height = 2;
            *quality = 90;
        }
        return CIDBIO_RetCode(rc);
    }
    static CIDBIO_RetCode GetTemplateIDs(int64_t** ids, uint32_t* len)
    {
        f().calls.push_back("GetTemplateIDs");
        const int rc = f().code("GetTemplateIDs", f().ids.empty() ? 2 : 0);
        // The list goes out whenever there are IDs, even beside a scripted error code, so the
        // caller has a buffer to free then too. Without IDs the outputs stay as they were and the
        // fallback is 2.
        if (!f().ids.empty()) {
            *ids = static_cast<int64_t*>(std::malloc(f().ids.size() * sizeof(int64_t)));
            f().give(*ids);
            std::copy(f().ids.begin(), f().ids.end(), *ids);
            *len = uint32_t(f().ids.size());
        }
        return CIDBIO_RetCode(rc);
    }
    static CIDBIO_RetCode GetTemplate(int64_t id, char** t)
    {
        f().calls.push_back("GetTemplate(" + std::to_string(id) + ")");
        const auto found = f().templates.find(id);
        if (found != f().templates.end())
            *t = f().handOut(found->second);
        // The scripted code does not hold back the template: a known ID hands it out whatever is
        // returned.
        return CIDBIO_RetCode(f().code("GetTemplate", found == f().templates.end() ? -14 : 0));
    }
    static CIDBIO_RetCode MatchTemplates(const char* t1, const char* t2, int32_t* score)
    {
        f().calls.push_back(std::string("MatchTemplates(") + t1 + "," + t2 + ")");
        *score = 50;
        // The score is 50 for a match and a mismatch alike; only the return code tells them apart.
        // matches runs even when a scripted code overrides it.
        return CIDBIO_RetCode(f().code("MatchTemplates", f().matches(t1, t2) ? 0 : -18));
    }
    static CIDBIO_RetCode SaveTemplate(int64_t id, const char* t)
    {
        f().calls.push_back("SaveTemplate(" + std::to_string(id) + ")");
        if (const auto script = f().duringSave) // a copy: the script may clear its own
            whileTheWindowWaits(script);
        const int rc = f().code("SaveTemplate", 0);
        // A failed save stores nothing; a repeated ID replaces the earlier template.
        if (rc == 0)
            f().saved[id] = t;
        return CIDBIO_RetCode(rc);
    }
    static CIDBIO_RetCode DeleteAllTemplates()
    {
        f().calls.push_back("DeleteAllTemplates");
        return CIDBIO_RetCode(f().code("DeleteAllTemplates", 0));
    }
    static CIDBIO_RetCode GetDeviceInfo(char** version, char** serial, char** model)
    {
        f().calls.push_back("GetDeviceInfo");
        // The three strings are handed out whatever this code is, so outstanding() grows by three
        // on a failure as well.
        const int rc = f().code("GetDeviceInfo", 0);
        *version = f().handOut(f().version);
        *serial = f().handOut(f().serial);
        *model = f().handOut(f().model);
        return CIDBIO_RetCode(rc);
    }
    // All three share one live list, so the counts do not tell which kind of free was used.
    static void FreeString(char* s) { f().take(s); }
    static void FreeByteArray(uint8_t* a) { f().take(a); }
    static void FreeIDArray(int64_t* a) { f().take(a); }
};

FakeReaderLibrary::FakeReaderLibrary()
{
    // Set before the table is bound, as current() throws while there is no object.
    gCurrent = this;
    mFunctions.Init = &FakeEntryPoints::Init;
    mFunctions.Terminate = &FakeEntryPoints::Terminate;
    mFunctions.GetErrorMessage = &FakeEntryPoints::GetErrorMessage;
    mFunctions.CaptureImageAndTemplate = &FakeEntryPoints::Capture;
    mFunctions.GetTemplateIDs = &FakeEntryPoints::GetTemplateIDs;
    mFunctions.GetTemplate = &FakeEntryPoints::GetTemplate;
    mFunctions.MatchTemplates = &FakeEntryPoints::MatchTemplates;
    mFunctions.SaveTemplate = &FakeEntryPoints::SaveTemplate;
    mFunctions.DeleteAllTemplates = &FakeEntryPoints::DeleteAllTemplates;
    mFunctions.GetDeviceInfo = &FakeEntryPoints::GetDeviceInfo;
    mFunctions.FreeString = &FakeEntryPoints::FreeString;
    mFunctions.FreeByteArray = &FakeEntryPoints::FreeByteArray;
    mFunctions.FreeIDArray = &FakeEntryPoints::FreeIDArray;
    CIDBio::useFunctions(&mFunctions);
}

FakeReaderLibrary::~FakeReaderLibrary()
{
    // The table is a member, so it is unbound before it goes. Buffers still live are freed here; a
    // test that looks for leaks has to read outstanding() earlier.
    CIDBio::useFunctions(nullptr);
    for (void* buffer : mLive)
        std::free(buffer);
    gCurrent = nullptr;
}
