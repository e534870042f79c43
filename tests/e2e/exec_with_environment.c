/* Starts a program with LD_LIBRARY_PATH given as many times as listed, in that order, the rest of
 * the environment as it is: `exec_with_environment VALUE... -- PROGRAM [ARG...]`. Shells, env and
 * QProcess keep one value of a variable; a launcher's execve can pass several. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv)
{
    int separator = 1;
    while (separator < argc && strcmp(argv[separator], "--") != 0)
        ++separator;
    if (separator + 1 >= argc) {
        fprintf(stderr, "usage: exec_with_environment VALUE... -- PROGRAM [ARG...]\n");
        return 2;
    }
    size_t count = 0;
    while (environ[count])
        ++count;
    char** environment = calloc(count + (size_t)separator + 1, sizeof *environment);
    size_t used = 0;
    for (size_t i = 0; i < count; ++i) {
        if (strncmp(environ[i], "LD_LIBRARY_PATH=", 16) != 0)
            environment[used++] = environ[i];
    }
    for (int i = 1; i < separator; ++i) {
        char* entry = malloc(strlen(argv[i]) + sizeof "LD_LIBRARY_PATH=");
        strcpy(entry, "LD_LIBRARY_PATH=");
        strcat(entry, argv[i]);
        environment[used++] = entry;
    }
    execve(argv[separator + 1], argv + separator + 1, environment);
    perror(argv[separator + 1]);
    return 127;
}
