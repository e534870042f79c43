/* A library that needs libplanted.so, as the reader vendor's library needs its USB helper. */
int planted_value(void);
__attribute__((visibility("default"))) int uses_planted(void) { return planted_value(); }
