#pragma once

#include "reader/ControliD.h"

// The simulated reader library linked into a test or benchmark, as the binding's table.
inline CidbioFunctions linkedSimulator()
{
    CidbioFunctions f;
    f.Init = &CIDBIO_Init;
    f.Terminate = &CIDBIO_Terminate;
    f.GetErrorMessage = &CIDBIO_GetErrorMessage;
    f.CaptureImageAndTemplate = &CIDBIO_CaptureImageAndTemplate;
    f.GetTemplateIDs = &CIDBIO_GetTemplateIDs;
    f.GetTemplate = &CIDBIO_GetTemplate;
    f.MatchTemplates = &CIDBIO_MatchTemplates;
    f.SaveTemplate = &CIDBIO_SaveTemplate;
    f.DeleteAllTemplates = &CIDBIO_DeleteAllTemplates;
    f.GetDeviceInfo = &CIDBIO_GetDeviceInfo;
    f.FreeString = &CIDBIO_FreeString;
    f.FreeByteArray = &CIDBIO_FreeByteArray;
    f.FreeIDArray = &CIDBIO_FreeIDArray;
    return f;
}
