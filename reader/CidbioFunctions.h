#pragma once

#include "reader/cidbio.h"

// The library's entry points, as one table: the loaded library's, a test's fake, or the helper's
// calls into the library it loaded. No Qt here: the helper program uses it too.
struct CidbioFunctions {
    decltype(&CIDBIO_Init) Init = nullptr;
    decltype(&CIDBIO_Terminate) Terminate = nullptr;
    decltype(&CIDBIO_GetErrorMessage) GetErrorMessage = nullptr;
    decltype(&CIDBIO_CaptureImageAndTemplate) CaptureImageAndTemplate = nullptr;
    decltype(&CIDBIO_GetTemplateIDs) GetTemplateIDs = nullptr;
    decltype(&CIDBIO_GetTemplate) GetTemplate = nullptr;
    decltype(&CIDBIO_MatchTemplates) MatchTemplates = nullptr;
    decltype(&CIDBIO_SaveTemplate) SaveTemplate = nullptr;
    decltype(&CIDBIO_DeleteAllTemplates) DeleteAllTemplates = nullptr;
    decltype(&CIDBIO_GetDeviceInfo) GetDeviceInfo = nullptr;
    decltype(&CIDBIO_FreeString) FreeString = nullptr;
    decltype(&CIDBIO_FreeByteArray) FreeByteArray = nullptr;
    decltype(&CIDBIO_FreeIDArray) FreeIDArray = nullptr;
};
