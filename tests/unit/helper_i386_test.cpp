// The helper's serving as built for 32-bit x86, where a library's functions are __cdecl or
// __stdcall and nothing in a plain name tells which: every operation of the wire, served from a
// library of each convention, brings back its whole answer, and every buffer goes back to the
// library. Built for 32-bit Linux and run under qemu's user-mode emulator, so that it runs where
// 32-bit Windows programs cannot; a plain program, as GoogleTest is not built for 32 bits here.
#include "helper/LibraryServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using helper::Function;
using cidbio_wire::Operation;

namespace {

// Both libraries below count here, so the first must bring it back to 0 before the second is
// served. Above 0 a buffer was kept; below 0 one was given back too often.
int gHandedOut = 0; // what the library handed out and did not get back

// The text is copied because the string passed in is gone once the library's function returns.
// strdup takes its memory from malloc, which is what lets one Free serve texts, images and ID
// arrays alike.
char* handOut(const std::string& text)
{
    ++gHandedOut;
    return strdup(text.c_str());
}

// One library in a calling convention: its answers say what it was given.
#define TEST_LIBRARY(space, CONVENTION)                                                                              \
    namespace space {                                                                                                \
    CONVENTION CIDBIO_RetCode Init() { return 1; }                                                                   \
    CONVENTION CIDBIO_RetCode Terminate() { return 0; }                                                              \
    CONVENTION char* GetErrorMessage(CIDBIO_RetCode code) { return handOut("message " + std::to_string(code)); }     \
    CONVENTION CIDBIO_RetCode Capture(char** t, uint8_t** image, uint32_t* width, uint32_t* height, int32_t* quality) \
    {                                                                                                                \
        *t = handOut("T");                                                                                           \
        ++gHandedOut;                                                                                                \
        *image = static_cast<uint8_t*>(std::malloc(6));                                                              \
        for (uint8_t i = 0; i < 6; ++i)                                                                              \
            (*image)[i] = uint8_t(i + 1);                                                                            \
        *width = 2;                                                                                                  \
        *height = 3;                                                                                                 \
        *quality = 77;                                                                                               \
        return 0;                                                                                                    \
    }                                                                                                                \
    CONVENTION CIDBIO_RetCode GetTemplateIDs(int64_t** ids, uint32_t* len)                                           \
    {                                                                                                                \
        ++gHandedOut;                                                                                                \
        *ids = static_cast<int64_t*>(std::malloc(3 * sizeof(int64_t)));                                              \
        (*ids)[0] = 5;                                                                                               \
        (*ids)[1] = int64_t(1) << 40;                                                                                \
        (*ids)[2] = -3;                                                                                              \
        *len = 3;                                                                                                    \
        return 0;                                                                                                    \
    }                                                                                                                \
    CONVENTION CIDBIO_RetCode GetTemplate(int64_t id, char** t)                                                      \
    {                                                                                                                \
        *t = handOut("id " + std::to_string(id));                                                                    \
        return id == int64_t(1) << 40 ? 0 : -14;                                                                     \
    }                                                                                                                \
    CONVENTION CIDBIO_RetCode MatchTemplates(const char* t1, const char* t2, int32_t* score)                         \
    {                                                                                                                \
        *score = int32_t(std::strlen(t1) * 10 + std::strlen(t2));                                                    \
        return std::strcmp(t1, t2) == 0 ? 0 : -18;                                                                   \
    }                                                                                                                \
    CONVENTION CIDBIO_RetCode SaveTemplate(int64_t id, const char* t)                                                \
    {                                                                                                                \
        return id == 4 && std::strcmp(t, "x") == 0 ? 0 : -4;                                                         \
    }                                                                                                                \
    CONVENTION CIDBIO_RetCode DeleteAllTemplates() { return -7; }                                                    \
    CONVENTION CIDBIO_RetCode GetDeviceInfo(char** version, char** serial, char** model)                             \
    {                                                                                                                \
        *version = handOut("1.2");                                                                                   \
        *serial = handOut("s3");                                                                                     \
        *model = handOut("m4");                                                                                      \
        return 0;                                                                                                    \
    }                                                                                                                \
    CONVENTION void Free(void* buffer)                                                                               \
    {                                                                                                                \
        if (buffer)                                                                                                  \
            --gHandedOut;                                                                                            \
        std::free(buffer);                                                                                           \
    }                                                                                                                \
    helper::LibraryExports exports()                                                                                 \
    {                                                                                                                \
        helper::LibraryExports e;                                                                                    \
        const auto at = [&](Function call, auto function) { e.calls[std::size_t(call)] = reinterpret_cast<void*>(function); }; \
        at(Function::Init, &Init);                                                                                       \
        at(Function::Terminate, &Terminate);                                                                             \
        at(Function::GetErrorMessage, &GetErrorMessage);                                                                 \
        at(Function::CaptureImageAndTemplate, &Capture);                                                                 \
        at(Function::GetTemplateIDs, &GetTemplateIDs);                                                                   \
        at(Function::GetTemplate, &GetTemplate);                                                                         \
        at(Function::MatchTemplates, &MatchTemplates);                                                                   \
        at(Function::SaveTemplate, &SaveTemplate);                                                                       \
        at(Function::DeleteAllTemplates, &DeleteAllTemplates);                                                           \
        at(Function::GetDeviceInfo, &GetDeviceInfo);                                                                     \
        e.freeString = e.freeByteArray = e.freeIDArray = reinterpret_cast<void*>(&Free);                             \
        return e;                                                                                                    \
    }                                                                                                                \
    }

// The same functions twice, apart only in who takes the arguments off the stack: the caller for
// cdecl, the function itself for stdcall. exports() casts the addresses to void*, so the types no
// longer tell which it is. Functions without arguments, such as Init, work the same either way;
// GetTemplate, with a 64-bit ID and a pointer, has 12 bytes to take off, and Capture's five
// pointers have 20.
TEST_LIBRARY(cdecl_library, __attribute__((cdecl)))
TEST_LIBRARY(stdcall_library, __attribute__((stdcall)))

int gFailures = 0;

// Prints and counts a failure but goes on, so one round can report several operations. The
// library's name tells the two runs apart in the output.
void expect(bool holds, const char* library, const char* what)
{
    if (!holds) {
        std::printf("FAIL %s: %s\n", library, what);
        ++gFailures;
    }
}

// One operation served and its answer read, as between the program and the helper.
template <typename Answer>
bool roundTrip(const helper::LibraryServer& server, const std::string& request, Answer& answer)
{
    // The 4 bytes skipped are the length in front of a message, which a pipe would need and
    // serve() does not take.
    const std::string reply = server.serve(std::string_view(request).substr(4));
    // An empty reply means that the request was not served. It is tested first because substr(4)
    // throws on a view shorter than that. Callers look at the answer only after a true result, so
    // a failed read is reported as the operation's failure.
    return !reply.empty() && cidbio_wire::readAnswer(std::string_view(reply).substr(4), answer);
}

void serveEveryOperation(const char* name, const helper::LibraryExports& exports)
{
    // One table and one server for all the rounds, so whatever a call leaves behind is met by the
    // next ones.
    const helper::LibraryServer server(helper::tableOf(exports));
    // The stack must be whole after each call, however many: a convention called wrongly drifts
    // it by the arguments' size at every call, and this frame's own values with it.
    volatile int guard[4] = {11, 22, 33, 44};
    // One round may hide a small drift; many add it up. Identify reads three templates a round, so
    // 12 bytes wrong at each GetTemplate would make 36 bytes a round and 72,000 over the 2000
    // rounds.
    for (int round = 0; round < 2000; ++round) {
        // Set anew in each round to a code that no function of the library returns, so the 1
        // expected next must have come from this round's reply. That 1 is what Init returns.
        reader_operations::Code code = 99;
        expect(roundTrip(server, cidbio_wire::request(Operation::Probe), code) && code == 1, name, "Probe");
        std::string message;
        // The library builds the text from the code it was given, so the number in it shows that a
        // negative argument arrived whole, sign included.
        expect(roundTrip(server, cidbio_wire::request(Operation::ErrorMessage, reader_operations::Code(-21)), message)
                   && message == "message -21",
               name, "ErrorMessage");
        reader_operations::Capture captured;
        // Init's 1 is passed on and does not stop the capture. This library has a message for any
        // code, so an empty one shows that none was brought back for a capture that succeeded.
        expect(roundTrip(server, cidbio_wire::request(Operation::Capture), captured) && captured.initCode == 1
                   && captured.captureCode == 0 && captured.templ == "T" && captured.message.empty(),
               name, "Capture");
        // The IDs 5, 2^40 and -3 read in turn, each a 64-bit argument; the last one matches.
        std::int32_t id = 0;
        // The library answers GetTemplate with "id " and the number it received. An ID cut to its
        // low 32 bits would turn 2^40 into "id 0" and -3 into "id 4294967293", and nothing would
        // match. For -3 it also returns -14 while handing out the text, and the match is still
        // expected.
        expect(roundTrip(server, cidbio_wire::request(Operation::Identify, "id -3"), id) && id == -3, name, "Identify");
        // SaveTemplate returns 0 for ID 4 with "x" and -4 for anything else, so an argument read
        // from the wrong place would be refused. The variable still holds -3 from Identify, so the
        // 4 has to be newly read.
        expect(roundTrip(server, cidbio_wire::request(Operation::Enrol, "x"), id) && id == 4, name, "Enrol");
        // DeleteAllTemplates fails on purpose: its -7 must come back as it is, over the 1 that
        // Probe left in the variable.
        expect(roundTrip(server, cidbio_wire::request(Operation::Erase), code) && code == -7, name, "Erase");
        reader_operations::Identity identity;
        // The three texts differ, so outputs that changed places would show. Each is a buffer of
        // its own that has to go back.
        expect(roundTrip(server, cidbio_wire::request(Operation::Identity), identity) && identity.code == 0
                   && identity.asked && identity.version == "1.2" && identity.serialNumber == "s3" && identity.model == "m4",
               name, "Identity");
        // The rounds are alike, so a broken one would print the same lines up to 2000 times. The
        // count covers both libraries: after a failure in the first, the second is served for one
        // round and still reports its own.
        if (gFailures)
            break;
    }
    // The array is volatile so that these values are read back from the stack; otherwise the
    // compiler could take them as known and drop the comparison.
    expect(guard[0] == 11 && guard[1] == 22 && guard[2] == 33 && guard[3] == 44, name, "the caller's stack kept");
    // Checked once at the end, as a single buffer kept in each round would have grown to 2000 by
    // now. Null pointers given back are not counted.
    expect(gHandedOut == 0, name, "every buffer given back to the library");
}

} // namespace

int main()
{
    // The name passed is just the label in the output; the convention itself lies in the functions
    // behind the addresses.
    serveEveryOperation("__cdecl", cdecl_library::exports());
    serveEveryOperation("__stdcall", stdcall_library::exports());
    // The text for success has no place for a number, and printf ignores an argument that its
    // format does not use.
    std::printf(gFailures ? "%d failures\n" : "every operation served in both conventions\n", gFailures);
    // The count itself is not returned: an exit status keeps its low 8 bits, so 256 failures would
    // look like success.
    return gFailures ? 1 : 0;
}
