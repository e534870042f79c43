// The helper's own part of the wire: finding a 32-bit library's functions under the names
// linkers give them, and refusing what is not a request of a call the library has.
#include "helper/LibraryServer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using cidbio_wire::Call;

TEST(ExportNames, plainThenMicrosoftsThenGnusStdcallNames)
{
    EXPECT_EQ(helper::exportNamesOf("CIDBIO_Init", 0),
              (std::vector<std::string>{"CIDBIO_Init", "_CIDBIO_Init@0", "CIDBIO_Init@0"}));
    EXPECT_EQ(helper::exportNamesOf("CIDBIO_GetTemplate", 12),
              (std::vector<std::string>{"CIDBIO_GetTemplate", "_CIDBIO_GetTemplate@12", "CIDBIO_GetTemplate@12"}));
}

// A library that names all its functions one way is found whole; one that lacks some names them.
TEST(ExportNames, everyFunctionFoundUnderAnyOneStyle)
{
    // The stack bytes of each function's arguments on 32-bit Windows: four a pointer or small
    // number, eight a 64-bit ID.
    const std::map<std::string, int> bytes{
        {"CIDBIO_Init", 0},          {"CIDBIO_Terminate", 0},     {"CIDBIO_GetErrorMessage", 4},
        {"CIDBIO_CaptureImageAndTemplate", 20}, {"CIDBIO_GetTemplateIDs", 8}, {"CIDBIO_GetTemplate", 12},
        {"CIDBIO_MatchTemplates", 12}, {"CIDBIO_SaveTemplate", 12}, {"CIDBIO_DeleteAllTemplates", 0},
        {"CIDBIO_GetDeviceInfo", 12}, {"CIDBIO_FreeString", 4},   {"CIDBIO_FreeByteArray", 4},
        {"CIDBIO_FreeIDArray", 4}};
    const auto styles = {+[](const std::string& n, int) { return n; },
                         +[](const std::string& n, int b) { return "_" + n + "@" + std::to_string(b); },
                         +[](const std::string& n, int b) { return n + "@" + std::to_string(b); }};
    for (const auto style : styles) {
        std::map<std::string, void*> exported;
        int address = 0;
        for (const auto& [name, size] : bytes)
            exported[style(name, size)] = reinterpret_cast<void*>(std::uintptr_t(++address));
        std::vector<std::string> missing;
        const helper::LibraryExports found = helper::findExports(
            [&](const std::string& name) { return exported.count(name) ? exported[name] : nullptr; }, missing);
        EXPECT_TRUE(missing.empty()) << style("CIDBIO_Init", 0);
        std::set<void*> distinct(found.calls.begin(), found.calls.end());
        distinct.insert({found.freeString, found.freeByteArray, found.freeIDArray});
        distinct.erase(nullptr);
        EXPECT_EQ(distinct.size(), 13u) << style("CIDBIO_Init", 0);
        EXPECT_EQ(found.calls[std::size_t(Call::GetTemplate)], exported[style("CIDBIO_GetTemplate", 12)]);
    }
    std::vector<std::string> missing;
    const helper::LibraryExports found = helper::findExports(
        [](const std::string& name) { return name == "CIDBIO_Init" ? reinterpret_cast<void*>(1) : nullptr; }, missing);
    EXPECT_EQ(found.calls[std::size_t(Call::Init)], reinterpret_cast<void*>(1));
    EXPECT_EQ(missing.size(), 12u);
    EXPECT_EQ(missing.front(), "CIDBIO_Terminate");
    EXPECT_EQ(missing.back(), "CIDBIO_FreeIDArray");
}

CIDBIO_RetCode answerThree(int64_t, char** t)
{
    *t = nullptr;
    return 3;
}

// What is not a whole request of a call the library has gets no reply; a whole one does.
TEST(LibraryServer, onlyWholeRequestsOfKnownCallsAreServed)
{
    helper::LibraryExports exports;
    exports.calls[std::size_t(Call::GetTemplate)] = reinterpret_cast<void*>(&answerThree);
    const helper::LibraryServer server(exports);
    const auto body = [](std::string message) { return message.substr(sizeof(std::uint32_t)); };
    char* nowhere = nullptr;
    const std::string whole = body(cidbio_wire::requestOf<Call::GetTemplate>(std::int64_t(7), &nowhere));
    const std::string served = server.serve(whole);
    ASSERT_FALSE(served.empty());
    // The code, then the template's absence: a text's presence byte.
    EXPECT_EQ(body(served), std::string("\x03\x00", 2));
    struct Case {
        const char* name;
        std::string request;
    };
    const Case refused[] = {
        {"empty", ""},
        {"unknownCall", std::string(1, char(cidbio_wire::kCallCount))},
        {"hello", body(cidbio_wire::helloRequest())},
        {"callTheLibraryLacks", body(cidbio_wire::requestOf<Call::Init>())},
        {"truncated", whole.substr(0, whole.size() - 1)},
        {"aByteTooMany", whole + '\0'},
        {"outputFlagNeitherZeroNorOne", whole.substr(0, whole.size() - 1) + '\x02'},
    };
    for (const Case& c : refused)
        EXPECT_EQ(server.serve(c.request), "") << c.name;
}
