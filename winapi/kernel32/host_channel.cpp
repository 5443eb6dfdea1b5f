/* The channel between the layer and a console host, both sides' input and
 * output: whole records and reads by a deadline. */
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "internal/host_listener.h"
#include "internal/hosted.h"

/* Ten seconds: a terminal that starts a server of its own may take some. */
extern "C" int kivo_host_wait_ms() { return 10000; }

namespace kivo {

long long monotonic_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

int ms_until(long long deadline)
{
    if (deadline == no_deadline)
        return -1;
    long long left = deadline - monotonic_ms();
    return left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : (int)left;
}

bool read_by(int fd, void *buf, size_t n, long long deadline)
{
    char *p = static_cast<char *>(buf);
    while (n) {
        struct pollfd pfd = {fd, POLLIN, 0};
        int ready = poll(&pfd, 1, ms_until(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            if (ready == 0)
                errno = ETIMEDOUT;
            return false;
        }
        ssize_t got = read(fd, p, n);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            if (got == 0)
                errno = 0;
            return false;
        }
        p += got;
        n -= (size_t)got;
    }
    return true;
}

bool send_host_record(int channel, uint32_t kind, uint32_t value)
{
    host_record r = {kind, value};
    ssize_t sent;
    do
        sent = send(channel, &r, sizeof(r), MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent == (ssize_t)sizeof(r))
        return true;
    if (sent >= 0)
        errno = EIO;
    return false;
}

bool read_host_record(int channel, host_record &record)
{
    char *p = reinterpret_cast<char *>(&record);
    size_t got = 0;
    while (got < sizeof(record)) {
        ssize_t n = read(channel, p + got, sizeof(record) - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = got ? EIO : 0;
            return false;
        }
        got += (size_t)n;
    }
    return true;
}

} // namespace kivo
