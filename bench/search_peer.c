/* The peer of the path search: the probes of start's search for a bare name,
 * each directory read once. The current directory, then the PATH entries in
 * order; in each directory one scan decides the wildcard probe "name.*" and
 * finds the first PATHEXT candidate that exists, letter case ignored. The
 * first hit is printed (and, with -x, started without waiting, as start
 * does; with -w, started and waited for, as start /wait does); exit code 0
 * when found, 1 when not.
 *
 *   search_peer [-x | -w] name */
#include <dirent.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/wait.h>

extern char **environ;

#define MAX_EXTS 64

static int wildcard_hit(const char *entry, const char *name, size_t len)
{
    return !strncasecmp(entry, name, len) && (entry[len] == '.' || entry[len] == 0);
}

int main(int argc, char **argv)
{
    int start_it = argc > 2 && (!strcmp(argv[1], "-x") || !strcmp(argv[1], "-w"));
    int wait_for_it = start_it && !strcmp(argv[1], "-w");
    const char *name = argv[argc - 1];
    size_t len = strlen(name);
    if (argc < 2)
        return 2;

    /* The extensions, as the candidates they make. */
    const char *pathext = getenv("PATHEXT");
    char *exts = strdup(pathext && *pathext ? pathext : ".bat;.com;.cmd;.exe");
    char *cand[MAX_EXTS];
    int ncand = 0;
    for (char *e = strtok(exts, ";"); e && ncand < MAX_EXTS; e = strtok(NULL, ";")) {
        cand[ncand] = malloc(len + strlen(e) + 1);
        strcpy(cand[ncand], name);
        strcat(cand[ncand++], e);
    }

    const char *path = getenv("PATH");
    size_t plen = path ? strlen(path) : 0;
    char *list = malloc(plen + 3);
    strcpy(list, ".");
    if (plen) {
        strcat(list, ":");
        strcat(list, path);
    }

    for (char *dir = list, *next; dir; dir = next) {
        next = strchr(dir, ':');
        if (next)
            *next++ = 0;
        DIR *d = opendir(*dir ? dir : ".");
        if (!d)
            continue;
        int matched = 0, best = ncand;
        char hit[256];
        struct dirent *e;
        while ((e = readdir(d))) {
            if (!wildcard_hit(e->d_name, name, len))
                continue;
            matched = 1;
            for (int k = 0; k < best; k++)
                if (!strcasecmp(e->d_name, cand[k])) {
                    best = k;
                    snprintf(hit, sizeof(hit), "%s", e->d_name);
                    break;
                }
        }
        closedir(d);
        if (matched && best < ncand) {
            char full[8192];
            snprintf(full, sizeof(full), "%s/%s", dir, hit);
            puts(full);
            if (start_it) {
                char *child_argv[] = {full, NULL};
                pid_t pid;
                if (posix_spawn(&pid, full, NULL, NULL, child_argv, environ))
                    return 1;
                if (wait_for_it)
                    waitpid(pid, NULL, 0);
            }
            return 0;
        }
    }
    return 1;
}
