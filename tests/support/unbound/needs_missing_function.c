/* A reader library built against a newer companion library than the one it meets: it calls a
   function that none of the libraries it needs has. */
int companion_value(void);
int CIDBIO_Init(void) { return companion_value(); }
