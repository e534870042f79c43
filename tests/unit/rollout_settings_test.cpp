// The settings that the Windows Installer package's properties preset: which values fail the
// installation, and the Config.cfg the good ones make, byte for byte the program's own.
#include "RollOutSettings.h"

#include "platform/AnsiCodePage.h"
#include "storage/UConfigFile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

using rollout::Properties;

struct Problem {
    Properties properties;
    std::wstring blamed; // the start of the message: the property and its value; empty for none
};

TEST(RollOutSettings, problemWith_eachBadValue_namesItsProperty)
{
    const std::vector<Problem> cases = {
        {{}, L""},
        {{.server = L"https://ponto.example", .port = L"443", .autoPost = L"1", .capture = L"1", .start = L"1"}, L""},
        {{.server = L"http://a", .port = L"1", .autoPost = L"0", .capture = L"0", .start = L"0"}, L""},
        {{.port = L"65535"}, L""},
        {{.server = L"https://ponto example"}, L"SERVIDOR=\"https://ponto example\""},
        {{.server = L"https://ponto.example "}, L"SERVIDOR=\"https://ponto.example \""},
        {{.server = L"https://ponto\t.example"}, L"SERVIDOR="},
        {{.server = L"https://ponto\r\n.example"}, L"SERVIDOR="},
        {{.server = L"https://ponto\u00a0.example"}, L"SERVIDOR="},
        {{.port = L"0"}, L"PORTA=\"0\""},
        {{.port = L"65536"}, L"PORTA=\"65536\""},
        {{.port = L"4430000000000"}, L"PORTA="},
        {{.port = L"abc"}, L"PORTA=\"abc\""},
        {{.port = L"44 3"}, L"PORTA="},
        {{.port = L"-443"}, L"PORTA="},
        {{.port = L"+443"}, L"PORTA="},
        {{.autoPost = L"sim"}, L"AUTOPOST=\"sim\""},
        {{.autoPost = L"-1"}, L"AUTOPOST=\"-1\""},
        {{.capture = L"2"}, L"CAPTURA=\"2\""},
        {{.start = L"true"}, L"INICIAR=\"true\""},
    };
    for (const Problem& c : cases) {
        const auto problem = rollout::problemWith(c.properties);
        const std::string name(c.blamed.begin(), c.blamed.end());
        if (c.blamed.empty()) {
            EXPECT_FALSE(problem) << std::string(problem.value_or(L"").begin(), problem.value_or(L"").end());
        } else {
            ASSERT_TRUE(problem) << name;
            EXPECT_EQ(problem->rfind(c.blamed, 0), 0u) << name;
        }
    }
}

// The code page's verdict blames the server alone: the banner's "ç" and "ã" are no value of the
// roll-out, and a code page without them (1251, 932) writes them as the program does.
TEST(RollOutSettings, problemInCodePage_blamesTheServerOnlyForItsOwnLetters)
{
    const rollout::CodePageHolds asciiOnly = [](const std::wstring& text) {
        return std::all_of(text.begin(), text.end(), [](wchar_t c) { return c < 0x80; });
    };
    const rollout::CodePageHolds everything = [](const std::wstring&) { return true; };
    const Properties plain{.server = L"https://ponto.example", .port = L"443", .autoPost = L"1", .capture = L"0", .start = L"1"};
    const Properties accented{.server = L"http://servi\u00e7o.example"};

    EXPECT_FALSE(rollout::problemInCodePage(plain, 1251, asciiOnly));
    EXPECT_FALSE(rollout::problemInCodePage({.port = L"443"}, 932, asciiOnly));
    EXPECT_FALSE(rollout::problemInCodePage(accented, 65001, everything));
    EXPECT_EQ(rollout::problemInCodePage(accented, 1251, asciiOnly),
              L"SERVIDOR=\"http://servi\u00e7o.example\": tem caracteres que a p\u00e1gina de c\u00f3digo deste Windows "
              L"(1251) n\u00e3o grava no Config.cfg.");
}

// What the program writes itself for those keys: its banner on a new file, then each key.
QByteArray programsFile(const std::vector<std::pair<QString, QString>>& settings)
{
    QTemporaryDir dir;
    const QString folder = dir.path() + QLatin1Char('/');
    EXPECT_TRUE(CreateConfigFile(folder, pConfigFileName));
    for (const auto& [key, value] : settings)
        writeConfigFile(folder, key, value);
    QFile file(folder + pConfigFileName);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

QByteArray packagesFile(const Properties& properties)
{
    return platform::toAnsi(QString::fromStdWString(rollout::configFileText(properties)));
}

TEST(RollOutSettings, configFileText_givenSettings_isTheProgramsOwnFile)
{
    EXPECT_EQ(packagesFile({.server = L"https://ponto.example", .port = L"443", .autoPost = L"1", .capture = L"1",
                            .start = L"1"}),
              programsFile({{"edServer:", "https://ponto.example"}, {"edPorta:", "443"}, {"chAutoPost:", "-1"},
                            {"chAutoCaptura:", "-1"}}));
    EXPECT_EQ(packagesFile({.autoPost = L"0", .capture = L"0", .start = L"0"}), programsFile({{"chAutoPost:", "0"}, {"chAutoCaptura:", "0"}}));
    EXPECT_EQ(packagesFile({.server = L"http://servi\u00e7o.example"}), programsFile({{"edServer:", "http://servi\u00e7o.example"}}));
    EXPECT_EQ(packagesFile({.port = L"0443"}), programsFile({{"edPorta:", "443"}}));
}

TEST(RollOutSettings, configFileText_noSetting_isEmptySoTheProgramMakesTheFile)
{
    EXPECT_TRUE(rollout::configFileText({}).empty());
    EXPECT_TRUE(rollout::configFileText({.start = L"1"}).empty()); // the start is no setting of the file
}

} // namespace
