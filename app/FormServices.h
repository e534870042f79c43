#pragma once

#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/HttpClient.h"
#include "platform/ProgramInfo.h"
#include "platform/RegionalFormats.h"

struct CidbioFunctions;

// What the window takes from outside itself. The defaults are the real ones; a test puts its
// own in place (answered dialogs, a fixed clock, a fake reader library, a scratch folder).
struct FormServices {
    platform::Dialogs* dialogs = &platform::QtDialogs::instance();
    const platform::Clock* clock = &platform::Clock::system();
    platform::RegionalFormats formats = platform::RegionalFormats::system();
    // Where Config.cfg and idbio.csv live: the program's own folder.
    QString programDirectory = platform::executableDirectory();
    // nullptr: the reader library loaded beside the program.
    const CidbioFunctions* readerLibrary = nullptr;
    platform::HttpOptions http;
};
