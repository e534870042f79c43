#pragma once

#include "reader/CidbioFunctions.h"

#include <functional>
#include <string>

// The reader's operations, each one whole exchange with the library, written once against its
// table: the helper runs them next to the library it loaded, and a test runs them on a fake.
// Texts are the library's own bytes (its code page); no Qt here, since the helper has none.
namespace reader_operations {

using Code = CIDBIO_RetCode;

// What a call of a function the table lacks answers: a library that cannot be used.
inline constexpr Code kUnavailable = -1;
inline constexpr Code kIoOnHost = -8;
// What identify answers when the library could not finish the search: its Init failed, or one of
// its calls answered ERROR_IO_ON_HOST. The template may well be stored.
inline constexpr int kIdentifyUnfinished = -2;

struct Capture {
    Code initCode = 0;    // negative: no capture was asked for
    Code captureCode = 0; // the capture's, once Init let it run
    std::string templ;    // the captured template; empty unless captureCode is 0
    std::string message;  // the library's text for the failing code (Init's or the capture's)
};

struct Identity {
    Code code = 0;      // Init's when it failed, else GetDeviceInfo's
    bool asked = false; // Init let GetDeviceInfo run: the texts are what it gave
    std::string version;
    std::string serialNumber;
    std::string model;
    std::string message; // the library's text for a failing code
};

// Told as an identification goes, after each stored template; cheap, since it runs that often.
using Progress = std::function<void()>;

// Init and Terminate; Init's code.
Code probe(const CidbioFunctions& library);
// Init, the capture (its image dropped) and Terminate; the message fetched before Terminate.
Capture capture(const CidbioFunctions& library);
// Init, GetTemplateIDs, then GetTemplate and MatchTemplates for each listed ID until one matches,
// and Terminate: the first matching ID, -1 when none does, or kIdentifyUnfinished.
int identify(const CidbioFunctions& library, const std::string& templ, const Progress& progress = {});
// GetTemplateIDs and SaveTemplate under a new ID, with no bracket of its own: the ID, or -1.
int enrol(const CidbioFunctions& library, const std::string& templ);
// Init, GetDeviceInfo and Terminate.
Identity identity(const CidbioFunctions& library);
// DeleteAllTemplates alone.
Code erase(const CidbioFunctions& library);
// GetErrorMessage alone; empty when the library has no text.
std::string errorMessage(const CidbioFunctions& library, Code code);

// A table whose every call answers `code` (kUnavailable or kIoOnHost) and hands out nothing: what
// an operation meets when the library cannot be reached, or stopped under it.
const CidbioFunctions& answeringEvery(Code code);

} // namespace reader_operations
