/* A library that imports libcompanion.dll, as the reader vendor's library imports its USB helper. */
__declspec(dllimport) int companion_value(void);
__declspec(dllexport) int uses_companion(void) { return companion_value(); }
