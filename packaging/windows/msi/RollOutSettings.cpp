#include "RollOutSettings.h"

#include <cwctype>
#include <utility>
#include <vector>

namespace rollout {
namespace {

const std::wstring kLineBreak = L"\r\n";

// The program writes this banner when it makes the file (storage/UConfigFile.cpp); the unit test
// holds the two to the same text.
std::wstring banner()
{
    const std::wstring frame = L"####" + std::wstring(39, L' ') + L"#####";
    return frame + kLineBreak + L"#### Arquivo de Configura\u00e7\u00e3o Tactilumen    #####" + kLineBreak
        + L"#### Tactilumen Sistemas, por Equipe Lumen #####" + kLineBreak + frame + kLineBreak;
}

bool isSwitch(const std::wstring& value) { return value.empty() || value == L"0" || value == L"1"; }

// 1 to 65535 in decimal digits, or 0 when it is not.
unsigned portNumber(const std::wstring& text)
{
    if (text.empty() || text.size() > 5)
        return 0;
    unsigned number = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9')
            return 0;
        number = number * 10 + static_cast<unsigned>(c - L'0');
    }
    return number <= 65535 ? number : 0;
}

// A blank or a control character would end the address where the program's request is made,
// or break its line in the file.
bool hasBlank(const std::wstring& text)
{
    for (const wchar_t c : text) {
        if (std::iswspace(static_cast<wint_t>(c)) || std::iswcntrl(static_cast<wint_t>(c)) || c == 0xa0)
            return true;
    }
    return false;
}

std::wstring quoted(const std::wstring& name, const std::wstring& value) { return name + L"=\"" + value + L"\""; }

std::wstring checked(const std::wstring& value) { return value == L"1" ? L"-1" : L"0"; }

} // namespace

std::optional<std::wstring> problemWith(const Properties& properties)
{
    if (hasBlank(properties.server))
        return quoted(L"SERVIDOR", properties.server)
            + L": o endere\u00e7o do servidor n\u00e3o pode ter espa\u00e7os nem quebras de linha.";
    if (!properties.port.empty() && portNumber(properties.port) == 0)
        return quoted(L"PORTA", properties.port) + L": a porta \u00e9 um n\u00famero de 1 a 65535.";
    for (const auto& [name, value] : {std::pair{L"AUTOPOST", &properties.autoPost},
                                      std::pair{L"CAPTURA", &properties.capture},
                                      std::pair{L"INICIAR", &properties.start}}) {
        if (!isSwitch(*value))
            return quoted(name, *value) + L": use 1 (ligado) ou 0 (desligado).";
    }
    return std::nullopt;
}

std::optional<std::wstring> problemInCodePage(const Properties& properties, unsigned codePage,
                                              const CodePageHolds& holds)
{
    // The other values are digits and switches, which every code page holds.
    if (holds(properties.server))
        return std::nullopt;
    return quoted(L"SERVIDOR", properties.server) + L": tem caracteres que a p\u00e1gina de c\u00f3digo deste Windows ("
        + std::to_wstring(codePage) + L") n\u00e3o grava no Config.cfg.";
}

std::wstring configFileText(const Properties& properties)
{
    std::vector<std::pair<std::wstring, std::wstring>> settings;
    if (!properties.server.empty())
        settings.emplace_back(L"edServer:", properties.server);
    if (!properties.port.empty())
        settings.emplace_back(L"edPorta:", std::to_wstring(portNumber(properties.port)));
    if (!properties.autoPost.empty())
        settings.emplace_back(L"chAutoPost:", checked(properties.autoPost));
    if (!properties.capture.empty())
        settings.emplace_back(L"chAutoCaptura:", checked(properties.capture));
    if (settings.empty())
        return {};
    std::wstring text = banner();
    for (const auto& [key, value] : settings)
        text += key + L' ' + value + kLineBreak;
    return text;
}

} // namespace rollout
