/* The trivial application of the document benchmarks: the first thing it
 * does is note the time it started (CLOCK_MONOTONIC, in nanoseconds) in the
 * file STAMP_OUT names, which appears whole; then it ends.
 *
 *   app_stamp [documents...] */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const char *out = getenv("STAMP_OUT");
    if (!out || !*out)
        return 0;
    char tmp[4096], text[32];
    snprintf(tmp, sizeof(tmp), "%s.%d", out, (int)getpid());
    int n = snprintf(text, sizeof(text), "%lld\n", (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || write(fd, text, (size_t)n) != n || close(fd) || rename(tmp, out))
        return 1;
    return 0;
}
