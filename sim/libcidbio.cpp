// The simulated reader behind the reader library's C interface.
#include "reader/cidbio.h"

#include "sim/FingerTemplate.h"
#include "sim/ReturnCodes.h"
#include "sim/SimDevice.h"
#include "sim/SimPlatform.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <thread>

namespace {

// All codes share one enum type, so a lambda that returns several of them has a single return
// type, which serve converts to CIDBIO_RetCode.
enum : CIDBIO_RetCode {
    kSuccess = 0,
    kAlreadyInit = 1,
    kNoIds = 2,
    kOverwriting = 3,
    kUnknown = -1,
    kNoDevice = -2,
    kNullArgument = -3,
    kInvalidArgument = -4,
    kCaptureTimeout = -6,
    kIoOnHost = -8,
    kNoTemplateWithId = -14,
    kNotIdentified = -18,
};

// Lives in this process alone; of the answers given here, only that of Init depends on it.
bool gInitialised = false;

// Built at the first call, inside the try of serve for the calls that go through it. If the
// constructor throws, the static stays unbuilt and the next call tries again.
sim::SimDevice& device()
{
    static sim::SimDevice instance(sim::SimDevice::defaultHome());
    return instance;
}

// The library speaks the Windows-1252 code page of the workstations it was made for.
std::string toCodePage(const std::string& utf8) { return sim::toWindows1252(utf8); }

// Allocated with malloc because CIDBIO_FreeString releases it with free. Empty text still gives a
// string of one zero byte, not null.
char* handOut(const std::string& text)
{
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Every entry point: a pending fault answers first, a host error becomes a code, never a throw.
template <typename Body>
CIDBIO_RetCode serve(const char* function, bool needsDevice, Body body)
{
    try {
        // Comes before the connection check, so a planned fault answers even while the reader is
        // unplugged.
        if (const auto fault = device().takeFault(function)) {
            if (*fault == sim::DeviceState::kCrash)
                sim::crash();
            // The work is done in full, but the caller never learns of it: a template may be
            // stored although SaveTemplate did not return.
            if (*fault == sim::DeviceState::kCrashAfter) {
                body();
                sim::crash();
            }
            // A slow call loses one second and then goes on to its ordinary answer.
            if (*fault == sim::DeviceState::kSlow)
                std::this_thread::sleep_for(std::chrono::seconds(1));
            while (*fault == sim::DeviceState::kHang)
                std::this_thread::sleep_for(std::chrono::hours(1));
            if (*fault != sim::DeviceState::kSlow)
                return CIDBIO_RetCode(*fault);
        }
        if (needsDevice && !device().state().connected)
            return kNoDevice;
        return body();
    } catch (const std::exception&) {
        return kIoOnHost;
    }
}

} // namespace

extern "C" {

CIDBIO_RetCode CIDBIO_CALL CIDBIO_Init(void)
{
    // A fault code or an unplugged reader answers before this body runs and leaves the flag alone.
    // Otherwise the first call gives 0, the next 1, and after Terminate it is 0 again.
    return serve("Init", true, [] {
        const bool already = gInitialised;
        gInitialised = true;
        return already ? kAlreadyInit : kSuccess;
    });
}

CIDBIO_RetCode CIDBIO_CALL CIDBIO_Terminate(void)
{
    return serve("Terminate", false, [] {
        gInitialised = false;
        return kSuccess;
    });
}

// Does not pass through serve, so it takes no fault and works without a connected reader. A code
// without a message gives null.
char* CIDBIO_CALL CIDBIO_GetErrorMessage(CIDBIO_RetCode error)
{
    const char* message = sim::messageOf(error);
    return message ? handOut(toCodePage(message)) : nullptr;
}

// Polls for a finger until one is taken, the reader is unplugged or the time runs out. Both
// pointers are set to null first, so a failed call leaves nothing to free. The quality runs from
// 60 to 94: 40 minutiae give 60 + 40 % 35 = 65.
CIDBIO_RetCode CIDBIO_CALL CIDBIO_CaptureImageAndTemplate(char** t, uint8_t** imageBuf, uint32_t* width, uint32_t* height,
                                              int32_t* quality)
{
    if (!t || !imageBuf || !width || !height || !quality)
        return kNullArgument;
    *t = nullptr;
    *imageBuf = nullptr;
    return serve("CaptureImageAndTemplate", true, [&] {
        using Clock = std::chrono::steady_clock;
        // Read once, so a new timeout set during the wait holds from the next capture on.
        const auto limit = std::chrono::duration<double>(device().state().captureTimeoutSeconds());
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
        std::optional<sim::SimDevice::CaptureWaiting> waiting; // shown from the first poll that finds no finger
        for (;;) {
            // Asked again in each round, so unplugging the reader ends a wait that is already
            // running.
            if (!device().state().connected)
                return kNoDevice;
            // Looked for before the deadline is checked, so a finger already queued is captured
            // even with a timeout of zero.
            if (const auto finger = device().takeTouch()) {
                // Seeded once per process and carried on from capture to capture, so two touches
                // of the same finger get different noise.
                static std::mt19937_64 noise(std::random_device{}());
                const sim::FingerRecord capture = sim::captureOf(sim::fingerFromName(*finger), noise);
                *t = handOut(sim::encodeTemplate(capture));
                const std::vector<std::uint8_t> image = sim::imageOf(capture, *width, *height);
                *imageBuf = static_cast<uint8_t*>(std::malloc(image.size()));
                std::memcpy(*imageBuf, image.data(), image.size());
                *quality = 60 + int(capture.minutiae.size() % 35);
                return kSuccess;
            }
            if (Clock::now() >= deadline)
                return kCaptureTimeout;
            if (!waiting)
                waiting.emplace(device());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
}

CIDBIO_RetCode CIDBIO_CALL CIDBIO_GetTemplateIDs(int64_t** ids, uint32_t* len)
{
    if (!ids || !len)
        return kNullArgument;
    *ids = nullptr;
    *len = 0;
    return serve("GetTemplateIDs", true, [&] {
        const auto& stored = device().templates();
        if (stored.empty())
            return kNoIds;
        *ids = static_cast<int64_t*>(std::malloc(stored.size() * sizeof(int64_t)));
        // The length doubles as the write index; it starts from the zero set above and ends as the
        // number of ids.
        for (const auto& entry : stored)
            (*ids)[(*len)++] = entry.first;
        return kSuccess;
    });
}

CIDBIO_RetCode CIDBIO_CALL CIDBIO_GetTemplate(int64_t id, char** t)
{
    if (!t)
        return kNullArgument;
    *t = nullptr;
    return serve("GetTemplate", true, [&] {
        const auto& stored = device().templates();
        const auto found = stored.find(id);
        if (found == stored.end())
            return kNoTemplateWithId;
        *t = handOut(found->second);
        return kSuccess;
    });
}

// Returns success or "not identified" by the number of matching pairs, not by the score, which is
// filled in for both answers.
CIDBIO_RetCode CIDBIO_CALL CIDBIO_MatchTemplates(const char* t1, const char* t2, int32_t* score)
{
    if (!t1 || !t2 || !score)
        return kNullArgument;
    *score = 0;
    return serve("MatchTemplates", true, [&] {
        const auto a = sim::decodeTemplate(t1);
        const auto b = sim::decodeTemplate(t2);
        if (!a || !b)
            return kInvalidArgument;
        const int pairs = sim::similarity(*a, *b);
        // The score is the share of the larger template: 12 pairs between 30 and 40 minutiae give
        // 100 * 12 / 40 = 30. Two empty templates score 0 instead of dividing by zero.
        const std::size_t larger = std::max(a->minutiae.size(), b->minutiae.size());
        *score = larger ? int32_t(100 * pairs / int(larger)) : 0;
        return pairs >= sim::kMatchThreshold ? kSuccess : kNotIdentified;
    });
}

CIDBIO_RetCode CIDBIO_CALL CIDBIO_SaveTemplate(int64_t id, const char* t)
{
    if (!t)
        return kNullArgument;
    return serve("SaveTemplate", true, [&] {
        // Decoding serves only as a check here; the text is passed on as it came.
        if (id < 0 || !sim::decodeTemplate(t))
            return kInvalidArgument;
        // kOverwriting also means that the template was stored.
        return device().saveTemplate(id, t) ? kOverwriting : kSuccess;
    });
}

CIDBIO_RetCode CIDBIO_CALL CIDBIO_DeleteAllTemplates(void)
{
    return serve("DeleteAllTemplates", true, [] {
        device().clearTemplates();
        return kSuccess;
    });
}

CIDBIO_RetCode CIDBIO_CALL CIDBIO_GetDeviceInfo(char** version, char** serialNumber, char** model)
{
    if (!version || !serialNumber || !model)
        return kNullArgument;
    *version = *serialNumber = *model = nullptr;
    return serve("GetDeviceInfo", true, [&] {
        // One copy of the state, so the three texts belong together. The caller frees each of them
        // separately.
        const sim::DeviceState state = device().state();
        *version = handOut(toCodePage(state.firmware));
        *serialNumber = handOut(toCodePage(state.serial));
        *model = handOut(toCodePage(state.model));
        return kSuccess;
    });
}

// The three release functions exist so that memory goes back to the C runtime that allocated it;
// null is allowed, as free ignores it.
void CIDBIO_CALL CIDBIO_FreeString(char* s) { std::free(s); }
void CIDBIO_CALL CIDBIO_FreeByteArray(uint8_t* array) { std::free(array); }
void CIDBIO_CALL CIDBIO_FreeIDArray(int64_t* array) { std::free(array); }

} // extern "C"
