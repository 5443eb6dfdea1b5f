/* Times two commands in pairs, from a process that does nothing else: each
 * round posix_spawns the first and waits for it, then the second (the order
 * alternating), and the medians of wall time are printed in microseconds with
 * their ratio. For commands with long argument lists, whose cost the timing
 * shell would otherwise add to both.
 *
 *   pair_timer runs first-command ... -- second-command ... */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static double now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
}

static double run(char **argv)
{
    pid_t pid;
    int status;
    double t0 = now_us();
    if (posix_spawn(&pid, argv[0], NULL, NULL, argv, environ)) {
        perror(argv[0]);
        exit(1);
    }
    waitpid(pid, &status, 0);
    return now_us() - t0;
}

static int by_value(const void *a, const void *b)
{
    double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static double median(double *v, int n)
{
    qsort(v, n, sizeof(*v), by_value);
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int main(int argc, char **argv)
{
    int split = 2;
    while (split < argc && strcmp(argv[split], "--"))
        split++;
    if (argc < 5 || split >= argc - 1) {
        fprintf(stderr, "usage: %s runs first-command ... -- second-command ...\n", argv[0]);
        return 1;
    }
    int runs = atoi(argv[1]);
    argv[split] = NULL;
    char **first = argv + 2, **second = argv + split + 1;
    double *a = malloc(sizeof(double) * runs), *b = malloc(sizeof(double) * runs);
    for (int i = 0; i < runs; i++) {
        if (i % 2) {
            a[i] = run(first);
            b[i] = run(second);
        } else {
            b[i] = run(second);
            a[i] = run(first);
        }
    }
    double ma = median(a, runs), mb = median(b, runs);
    printf("%.0f %.0f %.3f\n", ma, mb, ma / mb);
    return 0;
}
