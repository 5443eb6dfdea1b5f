/* What the floors of the launcher do with the program: posix_spawn it with
 * our environment and wait for it. Its exit code, 128 + N after signal N, or
 * 1 when it cannot be started (said on stderr). */
#ifndef BENCH_SPAWN_AND_WAIT_H
#define BENCH_SPAWN_AND_WAIT_H

#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

extern char **environ;

static int spawn_and_wait(char **argv)
{
    pid_t pid;
    int status;
    if (posix_spawn(&pid, argv[0], NULL, NULL, argv, environ)) {
        perror(argv[0]);
        return 1;
    }
    if (waitpid(pid, &status, 0) < 0)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

#endif
