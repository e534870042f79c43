/* The C interface of the iDBio reader library (libcidbio). Both the binding and the simulated
 * reader are built against this header. Every buffer the library hands out is allocated by the
 * library and must be given back to its matching CIDBIO_Free function, exactly once. Texts are
 * 8-bit, in the system code page, and NUL-terminated. */
#ifndef TACTILUMEN_CIDBIO_H
#define TACTILUMEN_CIDBIO_H

#include <stdint.h>

/* The library's exports use the C calling convention (on 64-bit Windows there is only one). A
 * 32-bit build may use __stdcall instead: the simulated reader is built both ways, for the helper
 * program that serves a 32-bit library to call either. */
#if defined(_WIN32)
#if defined(CIDBIO_STDCALL)
#define CIDBIO_CALL __stdcall
#else
#define CIDBIO_CALL __cdecl
#endif
#if defined(CIDBIO_BUILDING_LIBRARY)
#define CIDBIO_API __declspec(dllexport)
#else
#define CIDBIO_API __declspec(dllimport)
#endif
#else
#define CIDBIO_CALL
#define CIDBIO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Return codes: 0 success, positive warnings, negative errors. */
typedef int8_t CIDBIO_RetCode;

CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_Init(void);
CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_Terminate(void);
/* The message for a code; NULL when there is none. Free with CIDBIO_FreeString. */
CIDBIO_API char* CIDBIO_CALL CIDBIO_GetErrorMessage(CIDBIO_RetCode error);

/* Waits for a finger. On success hands out the template text and a width x height grey image. */
CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_CaptureImageAndTemplate(char** t, uint8_t** imageBuf, uint32_t* width,
                                                         uint32_t* height, int32_t* quality);
/* The stored IDs; *ids is NULL and *len 0 when none are handed out. */
CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_GetTemplateIDs(int64_t** ids, uint32_t* len);
CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_GetTemplate(int64_t id, char** t);
CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_MatchTemplates(const char* t1, const char* t2, int32_t* score);
CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_SaveTemplate(int64_t id, const char* t);
CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_DeleteAllTemplates(void);
CIDBIO_API CIDBIO_RetCode CIDBIO_CALL CIDBIO_GetDeviceInfo(char** version, char** serialNumber, char** model);

CIDBIO_API void CIDBIO_CALL CIDBIO_FreeString(char* s);
CIDBIO_API void CIDBIO_CALL CIDBIO_FreeByteArray(uint8_t* array);
CIDBIO_API void CIDBIO_CALL CIDBIO_FreeIDArray(int64_t* array);

#ifdef __cplusplus
}
#endif

#endif
