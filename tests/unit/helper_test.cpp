// The helper's own part of the wire: finding a 32-bit library's functions under the names
// linkers give them, and refusing what is not a whole request of an operation.
#include "helper/LibraryServer.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

using helper::Function;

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
        EXPECT_EQ(found.calls[std::size_t(Function::GetTemplate)], exported[style("CIDBIO_GetTemplate", 12)]);
    }
    std::vector<std::string> missing;
    const helper::LibraryExports found = helper::findExports(
        [](const std::string& name) { return name == "CIDBIO_Init" ? reinterpret_cast<void*>(1) : nullptr; }, missing);
    EXPECT_EQ(found.calls[std::size_t(Function::Init)], reinterpret_cast<void*>(1));
    EXPECT_EQ(missing.size(), 12u);
    EXPECT_EQ(missing.front(), "CIDBIO_Terminate");
    EXPECT_EQ(missing.back(), "CIDBIO_FreeIDArray");
}

// What is not a whole request of an operation gets no reply; a whole one does, run on the library.
TEST(LibraryServer, onlyWholeRequestsOfOperationsAreServed)
{
    CidbioFunctions library; // only Init, and what the erase calls
    library.Init = +[]() -> CIDBIO_RetCode { return 1; };
    library.DeleteAllTemplates = +[]() -> CIDBIO_RetCode { return -7; };
    const helper::LibraryServer server(library);
    const auto body = [](std::string message) { return message.substr(sizeof(std::uint32_t)); };
    using cidbio_wire::Operation;
    // The probe: Init's code; Terminate, missing, answers -1 unread.
    EXPECT_EQ(body(server.serve(body(cidbio_wire::request(Operation::Probe)))), std::string("\x01", 1));
    EXPECT_EQ(body(server.serve(body(cidbio_wire::request(Operation::Erase)))), std::string("\xf9", 1));
    const std::string identify = body(cidbio_wire::request(Operation::Identify, "A"));
    // Init answers 1, GetTemplateIDs is missing (-1): nothing listed, so no match.
    EXPECT_EQ(body(server.serve(identify)), std::string("\xff\xff\xff\xff", 4));
    struct Case {
        const char* name;
        std::string request;
    };
    const Case refused[] = {
        {"empty", ""},
        {"unknownOperation", std::string(1, char(cidbio_wire::kOperationCount))},
        {"hello", body(cidbio_wire::helloRequest())},
        {"probeWithAByteTooMany", body(cidbio_wire::request(Operation::Probe)) + '\0'},
        {"identifyTruncated", identify.substr(0, identify.size() - 1)},
        {"identifyWithoutItsTemplate", body(cidbio_wire::request(Operation::Identify))},
        {"identifyAByteTooMany", identify + '\0'},
        {"messageWithoutItsCode", body(cidbio_wire::request(Operation::ErrorMessage))},
    };
    for (const Case& c : refused)
        EXPECT_EQ(server.serve(c.request), "") << c.name;
}
