/* A library that the helper imports in turn. */
__declspec(dllexport) int companion_base_value(void) { return 6; }
