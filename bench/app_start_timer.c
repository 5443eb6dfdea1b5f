/* Times commands to the moment the application they open starts: each round
 * runs every command in turn (the order rotating), from a process that does
 * nothing else, and takes the time from its spawn to the stamp the
 * application leaves (app_stamp.c, in the file STAMP_OUT names), whether the
 * command waits for it or returns first. A command given as `answer PROGRAM
 * ...` is timed instead to the first byte it writes on its descriptor 3 (a
 * pipe), as the documents helper answers there; its end is awaited after.
 * Prints each command's median in microseconds, then each one's ratio to the
 * second command's.
 *
 *   app_start_timer [-d SEPARATOR] runs command ... [-- command ...]...
 *
 * SEPARATOR (default --) stands between the commands, for commands that take
 * -- themselves. */
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

/* The stamp, once the application has left it; -1 after 10 s without one. */
static long long stamp(const char *path, long long since)
{
    for (;;) {
        FILE *f = fopen(path, "r");
        long long t = -1;
        if (f) {
            int got = fscanf(f, "%lld", &t);
            fclose(f);
            if (got == 1)
                return t;
        }
        if (now_ns() - since > 10000000000LL)
            return -1;
        struct timespec pause = {0, 100000};
        nanosleep(&pause, NULL);
    }
}

/* The moment the first byte arrives on fd; -1 at its end without one. */
static long long first_byte(int fd)
{
    char c;
    ssize_t got;
    while ((got = read(fd, &c, 1)) < 0 && errno == EINTR)
        ;
    return got == 1 ? now_ns() : -1;
}

static double run(char **argv, const char *stamp_path)
{
    pid_t pid;
    int status;
    int answer[2] = {-1, -1};
    int to_answer = !strcmp(argv[0], "answer") && argv[1];
    if (to_answer) {
        argv++;
        int p[2];
        /* above 3, so that the child's 3 is a copy made for it */
        if (pipe(p) || (answer[0] = fcntl(p[0], F_DUPFD_CLOEXEC, 10)) < 0 ||
            (answer[1] = fcntl(p[1], F_DUPFD_CLOEXEC, 10)) < 0) {
            perror("pipe");
            exit(1);
        }
        close(p[0]);
        close(p[1]);
    }
    unlink(stamp_path);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (to_answer)
        posix_spawn_file_actions_adddup2(&actions, answer[1], 3);
    long long t0 = now_ns();
    if (posix_spawn(&pid, argv[0], &actions, NULL, argv, environ)) {
        perror(argv[0]);
        exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    long long t = -1;
    if (to_answer) {
        close(answer[1]);
        t = first_byte(answer[0]);
        close(answer[0]);
    }
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    if (!to_answer)
        t = stamp(stamp_path, t0);
    if (t < 0 || !WIFEXITED(status) || WEXITSTATUS(status)) {
        fprintf(stderr, "%s: %s (status %d)\n", argv[0], to_answer ? "no answer" : "no application started",
                status);
        exit(1);
    }
    return (t - t0) / 1e3;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

int main(int argc, char **argv)
{
    const char *stamp_path = getenv("STAMP_OUT");
    const char *separator = "--";
    if (argc > 2 && !strcmp(argv[1], "-d")) {
        separator = argv[2];
        argc -= 2;
        argv += 2;
    }
    int runs = argc >= 3 ? atoi(argv[1]) : 0;
    if (argc < 3 || !stamp_path || runs < 1) {
        fprintf(stderr, "usage: STAMP_OUT=file app_start_timer [-d SEPARATOR] runs command ... [-- command ...]...\n");
        return 1;
    }
    char **commands[16];
    int n = 0;
    commands[n++] = argv + 2;
    for (int i = 2; i < argc && n < 16; i++)
        if (!strcmp(argv[i], separator)) {
            argv[i] = NULL;
            commands[n++] = argv + i + 1;
        }
    double *times = malloc(sizeof(double) * runs * n);
    for (int r = 0; r < runs; r++)
        for (int k = 0; k < n; k++) {
            int c = (r + k) % n;
            times[c * runs + r] = run(commands[c], stamp_path);
        }
    double medians[16];
    for (int c = 0; c < n; c++) {
        qsort(times + c * runs, runs, sizeof(double), by_value);
        double *v = times + c * runs;
        medians[c] = runs % 2 ? v[runs / 2] : (v[runs / 2 - 1] + v[runs / 2]) / 2;
    }
    for (int c = 0; c < n; c++)
        printf("%.0f%c", medians[c], c + 1 < n ? ' ' : '\n');
    for (int c = 0; c < n; c++)
        printf("%.3f%c", n > 1 ? medians[c] / medians[1] : 1.0, c + 1 < n ? ' ' : '\n');
    return 0;
}
