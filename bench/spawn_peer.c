/* The least a launcher can do: posix_spawn the program and wait for it,
 * exiting with its code. The floor that `start /b /wait` is measured against.
 *
 *   cmake --build build --target spawn_peer && build/bench/spawn_peer /bin/true */
#include <stdio.h>

#include "spawn_and_wait.h"

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s program [args...]\n", argv[0]);
        return 1;
    }
    return spawn_and_wait(argv + 1);
}
