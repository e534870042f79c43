#include "ServedInThisProcess.h"

#include "reader/ForwardedLibrary.h"

namespace {

helper::LibraryExports exportsOf(const CidbioFunctions& library)
{
    helper::LibraryExports exports;
#define SERVED_EXPORT(name) exports.calls[std::size_t(cidbio_wire::Call::name)] = reinterpret_cast<void*>(library.name);
    CIDBIO_WIRE_CALLS(SERVED_EXPORT)
#undef SERVED_EXPORT
    exports.freeString = reinterpret_cast<void*>(library.FreeString);
    exports.freeByteArray = reinterpret_cast<void*>(library.FreeByteArray);
    exports.freeIDArray = reinterpret_cast<void*>(library.FreeIDArray);
    return exports;
}

} // namespace

ServedInThisProcess::ServedInThisProcess(const CidbioFunctions& library) : mServer(exportsOf(library)) {}

bool ServedInThisProcess::start(cidbio_wire::LibraryFound& found, QString&)
{
    ++starts;
    found.besidePath = "served in this process";
    if (mLibraryGone) {
        found.besideReason = "gone as the test said";
        found.besideExists = true;
        return true;
    }
    found.loadedPath = found.besidePath;
    mRunning = true;
    return true;
}

std::optional<std::string> ServedInThisProcess::exchange(const std::string& request, QString& why)
{
    if (!mRunning) {
        why = howItEnded();
        return std::nullopt;
    }
    std::string reply = mServer.serve(std::string_view(request).substr(sizeof(std::uint32_t)));
    if (mEndDuring && std::uint8_t(*mEndDuring) == std::uint8_t(request[sizeof(std::uint32_t)])) {
        mEndDuring.reset();
        mRunning = false;
        why = howItEnded();
        return std::nullopt;
    }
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
    mServer.emplace(library);
    cidbio_wire::LibraryFound found;
    QString why;
    mServer->start(found, why);
    ForwardedLibrary::useLink(&*mServer);
    CIDBio::useFunctions(&ForwardedLibrary::functions());
}

ReaderWay::~ReaderWay()
{
    if (mServer)
        ForwardedLibrary::useLink(nullptr);
}

int ReaderWay::handedOutNotFreed() const { return mServer ? ForwardedLibrary::handedOutNotFreed() : 0; }
