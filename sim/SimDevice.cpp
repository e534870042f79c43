/*
 * Keeps a simulated reader's state in text files so that several processes can share one device. A
 * change takes the file lock, reads the current content, alters a copy and replaces the whole
 * file; plain reads take no lock and depend on that replacement. State and templates are cached in
 * the object and parsed again when the file's signature differs. Touches form a queue, added at
 * the back and taken from the front. The private write methods take no lock, so their caller must
 * hold it.
 */
#include "sim/SimDevice.h"

#include "sim/SimPlatform.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace sim {

namespace {

std::string readWhole(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

// Starts from the defaults, so a missing key keeps its default and an unknown one is ignored. Only
// the first "=" splits the line, and a value of connected other than "yes" means disconnected.
DeviceState parseState(const std::string& text)
{
    DeviceState state;
    for (const std::string& line : linesOf(text)) {
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = line.substr(0, equals);
        const std::string value = line.substr(equals + 1);
        if (key == "serial")
            state.serial = value;
        else if (key == "model")
            state.model = value;
        else if (key == "firmware")
            state.firmware = value;
        else if (key == "capture-timeout")
            state.captureTimeout = value;
        else if (key == "connected")
            state.connected = value == "yes";
        else if (key == "fault") {
            std::istringstream fields(value);
            DeviceState::Fault fault;
            // The three fields must parse and the count be positive: "open 1000 2" is kept, "open
            // 1000 0" is dropped.
            if (fields >> fault.function >> fault.code >> fault.count && fault.count > 0)
                state.faults.push_back(fault);
        }
    }
    return state;
}

// The keys must match those of parseState, or a field falls back to its default at the next read.
std::string formatState(const DeviceState& state)
{
    std::ostringstream out;
    out << "serial=" << state.serial << "\nmodel=" << state.model << "\nfirmware=" << state.firmware
        << "\ncapture-timeout=" << state.captureTimeout << "\nconnected=" << (state.connected ? "yes" : "no") << "\n";
    for (const DeviceState::Fault& fault : state.faults)
        out << "fault=" << fault.function << ' ' << fault.code << ' ' << fault.count << "\n";
    return out.str();
}

} // namespace

double DeviceState::captureTimeoutSeconds() const
{
    char* end = nullptr;
    const double seconds = std::strtod(captureTimeout.c_str(), &end);
    // No leading number, a negative one or NaN gives 10 seconds; "0" is kept and "5s" reads as 5.
    return end != captureTimeout.c_str() && seconds >= 0 ? seconds : 10.0;
}

class SimDevice::Lock : public FileLock {
public:
    explicit Lock(const fs::path& home) : FileLock(home / "lock") {}
};

SimDevice::SimDevice(fs::path home) : mHome(std::move(home)) { fs::create_directories(mHome); }

fs::path SimDevice::defaultHome()
{
    // A variable set to nothing counts as unset.
    if (const char* home = std::getenv("CIDBIO_SIM_HOME"); home && *home)
        return fs::path(home);
    return moduleDirectory() / "cidbio-sim-home";
}

DeviceState SimDevice::state()
{
    // Taken before the read: if the file is replaced in between, the older signature is stored and
    // the next call reads again.
    const Signature now = signatureOf(file("device"));
    if (!(now == mStateSignature)) {
        mState = now.size < 0 ? DeviceState{} : parseState(readWhole(file("device")));
        mStateSignature = now;
    }
    return mState;
}

void SimDevice::writeState(const DeviceState& state) { replaceFileDurably(file("device"), formatState(state)); }

void SimDevice::changeState(const std::function<void(DeviceState&)>& change)
{
    const Lock lock(mHome);
    // The read must come after the lock, or a change made by another process in between would be
    // overwritten.
    DeviceState current = state();
    change(current);
    writeState(current);
}

std::optional<int> SimDevice::takeFault(const std::string& function)
{
    const DeviceState& cached = state();
    const auto pending = [&](const DeviceState& s) {
        for (std::size_t i = 0; i < s.faults.size(); ++i) {
            if (s.faults[i].function == function)
                return std::optional<std::size_t>(i);
        }
        return std::optional<std::size_t>();
    };
    if (!pending(cached))
        return std::nullopt; // the common case takes no lock
    const Lock lock(mHome);
    // Read again under the lock, since another process may have used up the fault after the first
    // look.
    DeviceState current = state();
    const auto index = pending(current);
    if (!index)
        return std::nullopt;
    const int code = current.faults[*index].code;
    // A count of 2 is written back as 1; the next take brings it to 0 and removes the fault.
    if (--current.faults[*index].count == 0)
        current.faults.erase(current.faults.begin() + std::ptrdiff_t(*index));
    writeState(current);
    return code;
}

// Returns the cache itself, which a later call may clear and refill, so a caller that alters or
// keeps the entries needs its own copy, as saveTemplate makes.
const std::map<std::int64_t, std::string>& SimDevice::templates()
{
    const Signature now = signatureOf(file("templates"));
    if (!(now == mTemplatesSignature)) {
        mTemplates.clear();
        if (now.size >= 0) {
            for (const std::string& line : linesOf(readWhole(file("templates")))) {
                const auto space = line.find(' ');
                if (space != std::string::npos)
                    mTemplates[std::strtoll(line.c_str(), nullptr, 10)] = line.substr(space + 1);
            }
        }
        mTemplatesSignature = now;
    }
    return mTemplates;
}

void SimDevice::writeTemplates(const std::map<std::int64_t, std::string>& stored)
{
    std::string content;
    for (const auto& [id, templ] : stored)
        content += std::to_string(id) + ' ' + templ + '\n';
    replaceFileDurably(file("templates"), content);
}

bool SimDevice::saveTemplate(std::int64_t id, const std::string& templ)
{
    const Lock lock(mHome);
    std::map<std::int64_t, std::string> stored = templates();
    const bool replaced = stored.count(id) > 0;
    stored[id] = templ;
    writeTemplates(stored);
    return replaced;
}

// Takes no lock itself, because replaceTemplates does.
void SimDevice::clearTemplates() { replaceTemplates({}); }

void SimDevice::replaceTemplates(const std::map<std::int64_t, std::string>& stored)
{
    const Lock lock(mHome);
    writeTemplates(stored);
}

std::vector<std::string> SimDevice::readTouches() { return linesOf(readWhole(file("touches"))); }

void SimDevice::writeTouches(const std::vector<std::string>& touches)
{
    std::string content;
    for (const std::string& touch : touches)
        content += touch + '\n';
    replaceFileDurably(file("touches"), content);
}

void SimDevice::addTouch(const std::string& finger)
{
    const Lock lock(mHome);
    std::vector<std::string> touches = readTouches();
    touches.push_back(finger);
    writeTouches(touches);
}

SimDevice::CaptureWaiting::CaptureWaiting(const SimDevice& device) : mMark(device.file("capture-waiting"))
{
    std::ofstream{mMark};
}

SimDevice::CaptureWaiting::~CaptureWaiting()
{
    // An exception leaving a destructor would end the program, so a failed removal is ignored.
    std::error_code ignored;
    fs::remove(mMark, ignored);
}

std::optional<std::string> SimDevice::takeTouch()
{
    if (signatureOf(file("touches")).size <= 0)
        return std::nullopt; // nothing queued: no lock while a capture waits
    const Lock lock(mHome);
    std::vector<std::string> touches = readTouches();
    // Another process may have emptied the queue between the size test and the lock.
    if (touches.empty())
        return std::nullopt;
    std::string finger = touches.front();
    touches.erase(touches.begin());
    writeTouches(touches);
    return finger;
}

std::size_t SimDevice::queuedTouches() { return readTouches().size(); }

// Calls the write methods directly so that one lock covers the whole reset. The files are still
// replaced one after another, so a reader without the lock can briefly see a mix of old and new.
void SimDevice::reset()
{
    const Lock lock(mHome);
    writeState(DeviceState{});
    writeTemplates({});
    writeTouches({});
    std::error_code ignored;
    fs::remove(file("capture-waiting"), ignored); // left by a process that ended inside a wait
}

} // namespace sim
