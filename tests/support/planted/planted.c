/* A library planted in the working directory under the name of one that another needs: loaded, it
   leaves a file there to say so. */
#include <fcntl.h>
#include <unistd.h>

__attribute__((constructor)) static void say_it_was_loaded(void)
{
    const int marker = open("planted-library-was-loaded", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0)
        close(marker);
}

__attribute__((visibility("default"))) int planted_value(void) { return 7; }
