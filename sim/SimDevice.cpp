#include "sim/SimDevice.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

// A new file beside the old one, flushed to disk, then renamed over it: readers see the old
// content or the new, never a part.
void replaceFile(const fs::path& path, const std::string& content)
{
    const fs::path temporary = path.string() + ".new-" + std::to_string(getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + temporary.string());
    std::size_t written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            throw std::system_error(error, std::generic_category(), "cannot write " + temporary.string());
        }
        written += std::size_t(n);
    }
    ::fsync(fd);
    ::close(fd);
    fs::rename(temporary, path);
}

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
            if (fields >> fault.function >> fault.code >> fault.count && fault.count > 0)
                state.faults.push_back(fault);
        }
    }
    return state;
}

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
    return end != captureTimeout.c_str() && seconds >= 0 ? seconds : 10.0;
}

class SimDevice::Lock {
public:
    explicit Lock(const fs::path& home)
        : mFd(::open((home / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644))
    {
        if (mFd < 0)
            throw std::system_error(errno, std::generic_category(), "cannot lock " + home.string());
        while (::flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~Lock() { ::close(mFd); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    int mFd;
};

SimDevice::SimDevice(fs::path home) : mHome(std::move(home)) { fs::create_directories(mHome); }

fs::path SimDevice::defaultHome()
{
    if (const char* home = std::getenv("CIDBIO_SIM_HOME"); home && *home)
        return fs::path(home);
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    return (error ? fs::current_path() : program.parent_path()) / "cidbio-sim-home";
}

SimDevice::Signature SimDevice::signatureOf(const fs::path& path)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};
    return {std::uint64_t(info.st_ino), std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            std::int64_t(info.st_size)};
}

DeviceState SimDevice::state()
{
    const Signature now = signatureOf(file("device"));
    if (!(now == mStateSignature)) {
        mState = now.size < 0 ? DeviceState{} : parseState(readWhole(file("device")));
        mStateSignature = now;
    }
    return mState;
}

void SimDevice::writeState(const DeviceState& state) { replaceFile(file("device"), formatState(state)); }

void SimDevice::changeState(const std::function<void(DeviceState&)>& change)
{
    const Lock lock(mHome);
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
    DeviceState current = state();
    const auto index = pending(current);
    if (!index)
        return std::nullopt;
    const int code = current.faults[*index].code;
    if (--current.faults[*index].count == 0)
        current.faults.erase(current.faults.begin() + std::ptrdiff_t(*index));
    writeState(current);
    return code;
}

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
    replaceFile(file("templates"), content);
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
    replaceFile(file("touches"), content);
}

void SimDevice::addTouch(const std::string& finger)
{
    const Lock lock(mHome);
    std::vector<std::string> touches = readTouches();
    touches.push_back(finger);
    writeTouches(touches);
}

std::optional<std::string> SimDevice::takeTouch()
{
    if (signatureOf(file("touches")).size <= 0)
        return std::nullopt; // nothing queued: no lock while a capture waits
    const Lock lock(mHome);
    std::vector<std::string> touches = readTouches();
    if (touches.empty())
        return std::nullopt;
    std::string finger = touches.front();
    touches.erase(touches.begin());
    writeTouches(touches);
    return finger;
}

std::size_t SimDevice::queuedTouches() { return readTouches().size(); }

void SimDevice::reset()
{
    const Lock lock(mHome);
    writeState(DeviceState{});
    writeTemplates({});
    writeTouches({});
}

} // namespace sim
