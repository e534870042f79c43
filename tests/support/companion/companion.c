/* A library that another imports: the reader vendor's USB helper, in the tests. It imports one in
   turn. */
__declspec(dllimport) int companion_base_value(void);
__declspec(dllexport) int companion_value(void) { return companion_base_value() + 1; }
