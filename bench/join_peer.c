/* The least a Windows launcher does with its arguments: joins them into one
 * command line by the Windows quoting rules (a plain byte loop: an argument
 * with a blank, or none at all, is enclosed in quotes; the backslashes before
 * a quote are doubled and the quote escaped; those before a closing quote
 * doubled), then posix_spawns the program with them and waits. The floor of
 * the argument path that args_bench.sh measures start against.
 *
 *   join_peer program [args...] */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "spawn_and_wait.h"

static char *join(char **argv)
{
    size_t room = 1;
    for (char **a = argv; *a; a++)
        room += 2 * strlen(*a) + 3;
    char *line = malloc(room), *p = line;
    if (!line)
        return NULL;
    for (char **a = argv; *a; a++) {
        const char *s = *a;
        int enclose = !*s || strpbrk(s, " \t") != NULL;
        size_t backslashes = 0;
        if (a != argv)
            *p++ = ' ';
        if (enclose)
            *p++ = '"';
        for (; *s; s++) {
            if (*s == '\\') {
                backslashes++;
            } else if (*s == '"') {
                while (backslashes--)
                    *p++ = '\\';
                *p++ = '\\';
                backslashes = 0;
            } else
                backslashes = 0;
            *p++ = *s;
        }
        if (enclose) {
            while (backslashes--)
                *p++ = '\\';
            *p++ = '"';
        }
    }
    *p = 0;
    return line;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s program [args...]\n", argv[0]);
        return 1;
    }
    char *line = join(argv + 1);
    if (!line) {
        perror("join");
        return 1;
    }
    /* the line goes with us, as a launcher's does: it is only made, never used here */
    __asm__ volatile("" : : "r"(line) : "memory");
    return spawn_and_wait(argv + 1);
}
