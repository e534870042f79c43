/* A reader library that prints on its standard output, as some do when they start. Its other calls
   answer as an empty reader would. */
#define CIDBIO_BUILDING_LIBRARY
#include "reader/cidbio.h"

#include <stdlib.h>
#include <unistd.h>

CIDBIO_RetCode CIDBIO_Init(void)
{
    static const char said[] = "libcidbio: starting the reader\n";
    /* Written straight to descriptor 1, past stdio's buffer, so the text is out before Init
       returns. The 1 taken off leaves out the string's closing zero byte, and a write cut short
       counts as a failed start. */
    return write(1, said, sizeof said - 1) == (ssize_t)(sizeof said - 1) ? 0 : -1;
}
CIDBIO_RetCode CIDBIO_Terminate(void) { return 0; }
char* CIDBIO_GetErrorMessage(CIDBIO_RetCode error) { (void)error; return NULL; }
/* The outputs are cleared though the call fails, so a caller that reads them or gives them back
   meets null and 0, not leftover values. */
CIDBIO_RetCode CIDBIO_CaptureImageAndTemplate(char** t, uint8_t** imageBuf, uint32_t* width, uint32_t* height,
                                              int32_t* quality)
{
    *t = NULL;
    *imageBuf = NULL;
    *width = *height = 0;
    *quality = 0;
    return -6;
}
CIDBIO_RetCode CIDBIO_GetTemplateIDs(int64_t** ids, uint32_t* len)
{
    *ids = NULL;
    *len = 0;
    return 2;
}
CIDBIO_RetCode CIDBIO_GetTemplate(int64_t id, char** t) { (void)id; *t = NULL; return -14; }
CIDBIO_RetCode CIDBIO_MatchTemplates(const char* t1, const char* t2, int32_t* score) { (void)t1; (void)t2; *score = 0; return -18; }
CIDBIO_RetCode CIDBIO_SaveTemplate(int64_t id, const char* t) { (void)id; (void)t; return 0; }
CIDBIO_RetCode CIDBIO_DeleteAllTemplates(void) { return 0; }
CIDBIO_RetCode CIDBIO_GetDeviceInfo(char** version, char** serialNumber, char** model)
{
    *version = *serialNumber = *model = NULL;
    return 0;
}
/* free() does nothing on null, so the null pointers that the calls above hand out can be given
   back like real buffers. */
void CIDBIO_FreeString(char* s) { free(s); }
void CIDBIO_FreeByteArray(uint8_t* array) { free(array); }
void CIDBIO_FreeIDArray(int64_t* array) { free(array); }
