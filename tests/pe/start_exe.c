/* start.exe run by the PE runner, as the end-to-end tests' start: a program
 * rather than a script, so that it needs no descriptor of its own (the tests
 * run start under ulimit -n 5). */
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    char **args = calloc((size_t)argc + 2, sizeof(*args));
    if (!args)
        return 127;
    args[0] = (char *)KIVO_PE_RUNNER;
    args[1] = (char *)KIVO_PE_IMAGE;
    for (int i = 1; i < argc; i++)
        args[i + 1] = argv[i];
    execv(KIVO_PE_RUNNER, args);
    perror(KIVO_PE_RUNNER);
    return 127;
}
