/* The least a launcher can do: posix_spawn the program and wait for it,
 * exiting with its code. The floor that `start /b /wait` is measured against.
 *
 *   cmake --build build --target spawn_peer && build/bench/spawn_peer /bin/true */
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

extern char **environ;

int main(int argc, char **argv)
{
    pid_t pid;
    int status;

    if (argc < 2) {
        fprintf(stderr, "usage: %s program [args...]\n", argv[0]);
        return 1;
    }
    if (posix_spawn(&pid, argv[1], NULL, NULL, argv + 1, environ)) {
        perror(argv[1]);
        return 1;
    }
    if (waitpid(pid, &status, 0) < 0)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
