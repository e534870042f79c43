#pragma once

#include "sim/SimPlatform.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim {

// The simulated reader's state, kept in its home folder so that the library inside a running
// program and the cidbio-sim command see one device:
//   device     identity, capture time-out, connection and pending faults
//   templates  the stored templates, one "ID TEMPLATE" a line
//   touches    fingers placed on the reader and not yet captured, oldest first
// Every change happens under an exclusive lock of the file "lock" and replaces the file it
// changes through a new file, so no change is torn or lost, not even by a crash.
struct DeviceState {
    std::string serial = "2206071543";
    // Says what it is wherever the reader's identity shows: the log, the status bar, the boxes.
    std::string model = "iDBio (simulado)";
    std::string firmware = "1.4.2";
    std::string captureTimeout = "10"; // seconds, as set
    bool connected = true;
    struct Fault {
        std::string function;
        int code = 0; // a return code, kCrash or kHang
        int count = 0;
    };
    // The fault that crashes the process inside the call, as a fault in the vendor's code would.
    static constexpr int kCrash = 1000;
    // The fault that crashes the process once the call has done its work (a template stored, say),
    // before it returns.
    static constexpr int kCrashAfter = 1002;
    // The fault that makes the call take a second more, then answer as it would (a reader
    // reading each template over a slow USB link).
    static constexpr int kSlow = 1003;
    // The fault that never returns from the call, as a library stuck on its USB transfer.
    static constexpr int kHang = 1001;
    std::vector<Fault> faults;

    double captureTimeoutSeconds() const;
};

class SimDevice {
public:
    explicit SimDevice(std::filesystem::path home);

    // CIDBIO_SIM_HOME, else "cidbio-sim-home" beside the running program.
    static std::filesystem::path defaultHome();

    const std::filesystem::path& home() const { return mHome; }

    DeviceState state();
    void changeState(const std::function<void(DeviceState&)>& change);
    // Takes one pending fault of the function, if any: the code the call must answer.
    std::optional<int> takeFault(const std::string& function);

    const std::map<std::int64_t, std::string>& templates();
    // Stores (or replaces) one template; true when the ID was taken already.
    bool saveTemplate(std::int64_t id, const std::string& templ);
    void clearTemplates();
    // Puts this whole store in place of the old one, in one write.
    void replaceTemplates(const std::map<std::int64_t, std::string>& stored);

    void addTouch(const std::string& finger);
    std::optional<std::string> takeTouch();
    std::size_t queuedTouches();
    // While a capture waits for a finger, "capture-waiting" is in the home: a test knows then
    // that what it does next comes inside the wait.
    class CaptureWaiting {
    public:
        explicit CaptureWaiting(const SimDevice& device);
        ~CaptureWaiting();
        CaptureWaiting(const CaptureWaiting&) = delete;
        CaptureWaiting& operator=(const CaptureWaiting&) = delete;

    private:
        std::filesystem::path mMark;
    };

    void reset();

private:
    class Lock;
    using Signature = FileSignature;

    std::filesystem::path file(const char* name) const { return mHome / name; }
    void writeState(const DeviceState& state);
    void writeTemplates(const std::map<std::int64_t, std::string>& templates);
    std::vector<std::string> readTouches();
    void writeTouches(const std::vector<std::string>& touches);

    std::filesystem::path mHome;
    // What was read last, kept until the file on disk changes: the reader asks for every
    // stored template in turn during one identification.
    Signature mStateSignature;
    DeviceState mState;
    Signature mTemplatesSignature;
    std::map<std::int64_t, std::string> mTemplates;
};

} // namespace sim
