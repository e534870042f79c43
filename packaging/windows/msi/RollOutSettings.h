#pragma once

#include <functional>
#include <optional>
#include <string>

// The settings that an administrator's roll-out presets through the Windows Installer package's
// public properties, checked and turned into the program's Config.cfg. No Windows and no Qt here,
// so that the Linux suite checks the text against the program's own settings file.
namespace rollout {

// The properties as given; empty: not given.
struct Properties {
    std::wstring server = {};   // SERVIDOR
    std::wstring port = {};     // PORTA
    std::wstring autoPost = {}; // AUTOPOST
    std::wstring capture = {};  // CAPTURA
    std::wstring start = {};    // INICIAR
};

// What is wrong with the first property whose value is bad, as the log says it; nothing when
// every value is good.
std::optional<std::wstring> problemWith(const Properties& properties);

// Whether the system's code page holds a text unchanged: it reads back as it was written.
using CodePageHolds = std::function<bool(const std::wstring&)>;

// What is wrong when a setting's value would be changed on its way into the system's code page
// (`codePage`: its number, for the message), as the log says it; nothing when every value goes
// in whole. The file's own banner is no value: it is written as the program writes it, with the
// code page's substitutes where it has no letter.
std::optional<std::wstring> problemInCodePage(const Properties& properties, unsigned codePage,
                                              const CodePageHolds& holds);

// The whole Config.cfg the program would have with the given settings: its banner, then a line
// for each setting given, in the program's order, each with CR LF. Empty when none is given, so
// that the program makes the file itself. Only for properties that problemWith accepts.
std::wstring configFileText(const Properties& properties);

} // namespace rollout
