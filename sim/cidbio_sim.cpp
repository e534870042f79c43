// cidbio-sim: places fingers on the simulated reader and changes its state.
#include "sim/ReturnCodes.h"
#include "sim/SimDevice.h"
#include "sim/SimPlatform.h"

#include <array>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

constexpr const char* kUsage =
    "usage: cidbio-sim [--home DIR] touch FINGER | unplug | plug | fail FUNCTION CODE|crash|crash-after|hang|slow [COUNT] | "
    "set serial|model|firmware|capture-timeout VALUE | list | info | clear | reset";

// The functions that answer a return code, and so can be made to fail.
constexpr std::array<const char*, 9> kFunctions{"Init",           "Terminate",   "CaptureImageAndTemplate",
                                                "GetTemplateIDs", "GetTemplate", "MatchTemplates",
                                                "SaveTemplate",   "DeleteAllTemplates", "GetDeviceInfo"};

struct UsageError {
    std::string message;
};

// The length is checked before std::stoi runs: at most eight digits, so 99999999 is the largest
// count and fits an int. "0" is refused, "007" counts as 7.
bool isCount(const std::string& text)
{
    return !text.empty() && text.size() < 9 && text.find_first_not_of("0123456789") == std::string::npos
           && std::stoi(text) > 0;
}

// The whole text must be a number: "2.5" passes, "2.5s" stops at the "s". The range, zero up to
// but not including one day, also turns away "inf" and "nan", which strtod accepts.
bool isSeconds(const std::string& text)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    return !text.empty() && *end == '\0' && value >= 0 && value < 86400;
}

// The verb itself is args[0] and not counted, so args must not be empty. "fail Init crash 3" has
// size 4 and three arguments, within the 2 to 3 that fail allows.
void expectArguments(const std::vector<std::string>& args, std::size_t least, std::size_t most)
{
    if (args.size() - 1 < least || args.size() - 1 > most)
        throw UsageError{"wrong number of arguments for '" + args[0] + "'"};
}

// Carries out one verb. Each branch checks its arguments before it changes the device, so a
// UsageError leaves the state as it was.
void run(sim::SimDevice& device, const std::vector<std::string>& args)
{
    const std::string& verb = args[0];
    if (verb == "touch") {
        expectArguments(args, 1, 1);
        if (args[1].empty() || args[1].find_first_of(" \t\r\n") != std::string::npos)
            throw UsageError{"a finger is one word"};
        device.addTouch(args[1]);
    } else if (verb == "unplug" || verb == "plug") {
        expectArguments(args, 0, 0);
        device.changeState([&](sim::DeviceState& s) { s.connected = verb == "plug"; });
    } else if (verb == "fail") {
        expectArguments(args, 2, 3);
        bool known = false;
        for (const char* function : kFunctions)
            known = known || args[1] == function;
        if (!known)
            throw UsageError{"unknown function '" + args[1] + "'"};
        // The four words are tried first; anything else must be a code that codeFromText knows,
        // and an empty result is a usage error.
        const auto code = args[2] == "crash"         ? std::optional<int>(sim::DeviceState::kCrash)
                          : args[2] == "crash-after" ? std::optional<int>(sim::DeviceState::kCrashAfter)
                          : args[2] == "hang"        ? std::optional<int>(sim::DeviceState::kHang)
                          : args[2] == "slow"        ? std::optional<int>(sim::DeviceState::kSlow)
                                                     : sim::codeFromText(args[2]);
        if (!code)
            throw UsageError{"unknown code '" + args[2] + "'"};
        if (args.size() == 4 && !isCount(args[3]))
            throw UsageError{"COUNT must be a positive whole number"};
        // Without COUNT the fault is queued for one call.
        const int count = args.size() == 4 ? std::stoi(args[3]) : 1;
        device.changeState([&](sim::DeviceState& s) { s.faults.push_back({args[1], *code, count}); });
    } else if (verb == "set") {
        expectArguments(args, 2, 2);
        const std::string& field = args[1];
        const std::string& value = args[2];
        // A line break would split the field's single line in the output of info.
        if (value.find_first_of("\r\n") != std::string::npos)
            throw UsageError{"a value is one line"};
        if (field == "capture-timeout" && !isSeconds(value))
            throw UsageError{"capture-timeout takes seconds"};
        if (field != "serial" && field != "model" && field != "firmware" && field != "capture-timeout")
            throw UsageError{"unknown field '" + field + "'"};
        // The conditional yields a reference to the chosen field, and the assignment goes to that
        // field. captureTimeout can stand as the last case because unknown names were refused
        // above.
        device.changeState([&](sim::DeviceState& s) {
            (field == "serial" ? s.serial : field == "model" ? s.model : field == "firmware" ? s.firmware
                                                                                               : s.captureTimeout) = value;
        });
    } else if (verb == "list") {
        expectArguments(args, 0, 0);
        for (const auto& entry : device.templates())
            std::cout << entry.first << '\n';
    } else if (verb == "info") {
        expectArguments(args, 0, 0);
        // One copy serves all the fields, so they come from the same moment; the queue is asked
        // separately.
        const sim::DeviceState s = device.state();
        std::cout << "serial: " << s.serial << "\nmodel: " << s.model << "\nfirmware: " << s.firmware
                  << "\ncapture-timeout: " << s.captureTimeout << "\nconnected: " << (s.connected ? "yes" : "no")
                  << "\nqueued: " << device.queuedTouches() << '\n';
    } else if (verb == "clear") {
        expectArguments(args, 0, 0);
        device.clearTemplates();
    } else if (verb == "reset") {
        expectArguments(args, 0, 0);
        device.reset();
    } else {
        throw UsageError{"unknown verb '" + verb + "'"};
    }
}

} // namespace

// Exits with 0 when the verb was carried out, 2 for a wrong command line and 1 for any other
// failure, so that a script can tell them apart.
int main(int argc, char** argv)
{
    std::vector<std::string> args = sim::commandArguments(argc, argv);
    sim::writeOutputAsIs();
    std::filesystem::path home;
    // Taken only as the first argument and with a folder behind it; a lone "--home" stays in place
    // and ends as an unknown verb. After the erase, args[0] is the verb.
    if (args.size() >= 2 && args[0] == "--home") {
        home = sim::pathFromUtf8(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    try {
        // Must come before run, which reads args[0] unasked.
        if (args.empty())
            throw UsageError{"no verb given"};
        sim::SimDevice device(home.empty() ? sim::SimDevice::defaultHome() : home);
        run(device, args);
        return 0;
    } catch (const UsageError& error) {
        std::cerr << "cidbio-sim: " << error.message << "; " << kUsage << '\n';
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "cidbio-sim: " << error.what() << '\n';
        return 1;
    }
}
