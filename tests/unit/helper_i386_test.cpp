// The helper's serving as built for 32-bit x86, where a library's functions are __cdecl or
// __stdcall and nothing in a plain name tells which: every call of the wire, served from a
// library of each convention, brings back every output, and every buffer goes back to the
// library. Built for 32-bit Linux and run under qemu's user-mode emulator, so that it runs where
// 32-bit Windows programs cannot; a plain program, as GoogleTest is not built for 32 bits here.
#include "helper/LibraryServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using cidbio_wire::Call;

namespace {

int gHandedOut = 0; // what the library handed out and did not get back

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
        return id == int64_t(7) << 33 && std::strcmp(t, "x") == 0 ? 3 : -4;                                         \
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
        const auto at = [&](Call call, auto function) { e.calls[std::size_t(call)] = reinterpret_cast<void*>(function); }; \
        at(Call::Init, &Init);                                                                                       \
        at(Call::Terminate, &Terminate);                                                                             \
        at(Call::GetErrorMessage, &GetErrorMessage);                                                                 \
        at(Call::CaptureImageAndTemplate, &Capture);                                                                 \
        at(Call::GetTemplateIDs, &GetTemplateIDs);                                                                   \
        at(Call::GetTemplate, &GetTemplate);                                                                         \
        at(Call::MatchTemplates, &MatchTemplates);                                                                   \
        at(Call::SaveTemplate, &SaveTemplate);                                                                       \
        at(Call::DeleteAllTemplates, &DeleteAllTemplates);                                                           \
        at(Call::GetDeviceInfo, &GetDeviceInfo);                                                                     \
        e.freeString = e.freeByteArray = e.freeIDArray = reinterpret_cast<void*>(&Free);                             \
        return e;                                                                                                    \
    }                                                                                                                \
    }

TEST_LIBRARY(cdecl_library, __attribute__((cdecl)))
TEST_LIBRARY(stdcall_library, __attribute__((stdcall)))

// What the program side hands out from a reply, freed here at once.
struct HandOut {
    std::vector<void*> given;
    char* text(std::string_view text)
    {
        char* copy = static_cast<char*>(std::calloc(text.size() + 1, 1));
        std::memcpy(copy, text.data(), text.size());
        given.push_back(copy);
        return copy;
    }
    template <typename Element>
    Element* array(std::string_view bytes)
    {
        void* copy = std::malloc(bytes.size() + 1);
        std::memcpy(copy, bytes.data(), bytes.size());
        given.push_back(copy);
        return static_cast<Element*>(copy);
    }
    ~HandOut()
    {
        for (void* buffer : given)
            std::free(buffer);
    }
};

int gFailures = 0;

void expect(bool holds, const char* library, const char* what)
{
    if (!holds) {
        std::printf("FAIL %s: %s\n", library, what);
        ++gFailures;
    }
}

// One call served and its reply delivered, as between the program and the helper.
template <Call C, typename R, typename... A>
bool roundTrip(const helper::LibraryServer& server, HandOut& handOut, R& result, A... arguments)
{
    const std::string request = cidbio_wire::requestOf<C>(arguments...);
    const std::string reply = server.serve(std::string_view(request).substr(4));
    return !reply.empty() && cidbio_wire::deliverReply<C>(std::string_view(reply).substr(4), result, handOut, arguments...);
}

void serveEveryCall(const char* name, const helper::LibraryExports& exports)
{
    const helper::LibraryServer server(exports);
    // The stack must be whole after each call, however many: a convention called wrongly drifts
    // it by the arguments' size at every call, and this frame's own values with it.
    volatile int guard[4] = {11, 22, 33, 44};
    for (int round = 0; round < 2000; ++round) {
        HandOut h;
        CIDBIO_RetCode code = 99;
        expect(roundTrip<Call::Init>(server, h, code) && code == 1, name, "Init");
        expect(roundTrip<Call::Terminate>(server, h, code) && code == 0, name, "Terminate");
        char* message = nullptr;
        expect(roundTrip<Call::GetErrorMessage>(server, h, message, CIDBIO_RetCode(-21)) && message
                   && std::strcmp(message, "message -21") == 0,
               name, "GetErrorMessage");
        char* t = nullptr;
        uint8_t* image = nullptr;
        uint32_t width = 0, height = 0;
        int32_t quality = 0;
        expect(roundTrip<Call::CaptureImageAndTemplate>(server, h, code, &t, &image, &width, &height, &quality) && code == 0
                   && t && std::strcmp(t, "T") == 0 && width == 2 && height == 3 && quality == 77 && image && image[0] == 1
                   && image[5] == 6,
               name, "CaptureImageAndTemplate");
        int64_t* ids = nullptr;
        uint32_t count = 0;
        expect(roundTrip<Call::GetTemplateIDs>(server, h, code, &ids, &count) && code == 0 && count == 3 && ids
                   && ids[0] == 5 && ids[1] == int64_t(1) << 40 && ids[2] == -3,
               name, "GetTemplateIDs");
        expect(roundTrip<Call::GetTemplate>(server, h, code, int64_t(1) << 40, &t) && code == 0 && t
                   && std::strcmp(t, "id 1099511627776") == 0,
               name, "GetTemplate");
        int32_t score = 0;
        expect(roundTrip<Call::MatchTemplates>(server, h, code, "abc", "abc", &score) && code == 0 && score == 33, name,
               "MatchTemplates");
        expect(roundTrip<Call::SaveTemplate>(server, h, code, int64_t(7) << 33, "x") && code == 3, name, "SaveTemplate");
        expect(roundTrip<Call::DeleteAllTemplates>(server, h, code) && code == -7, name, "DeleteAllTemplates");
        char *version = nullptr, *serial = nullptr, *model = nullptr;
        expect(roundTrip<Call::GetDeviceInfo>(server, h, code, &version, &serial, &model) && code == 0 && version
                   && serial && model && std::strcmp(version, "1.2") == 0 && std::strcmp(serial, "s3") == 0
                   && std::strcmp(model, "m4") == 0,
               name, "GetDeviceInfo");
        if (gFailures)
            break;
    }
    expect(guard[0] == 11 && guard[1] == 22 && guard[2] == 33 && guard[3] == 44, name, "the caller's stack kept");
    expect(gHandedOut == 0, name, "every buffer given back to the library");
}

} // namespace

int main()
{
    serveEveryCall("__cdecl", cdecl_library::exports());
    serveEveryCall("__stdcall", stdcall_library::exports());
    std::printf(gFailures ? "%d failures\n" : "every call served in both conventions\n", gFailures);
    return gFailures ? 1 : 0;
}
