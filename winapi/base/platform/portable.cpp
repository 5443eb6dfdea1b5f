/* The plain POSIX ways of the seam (see portable.h). */
#include "base/platform/portable.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

namespace kivo::platform::portable {

namespace {

std::mutex probe_lock;
int probe_pipe[2] = {-1, -1};

} // namespace

bool copy_readable(const void *src, void *dst, size_t n)
{
    std::lock_guard<std::mutex> guard(probe_lock);
    if (probe_pipe[0] < 0 && pipe2(probe_pipe, O_CLOEXEC | O_NONBLOCK) < 0)
        return true; /* no way to probe: assume readable */
    ssize_t put;
    do
        put = write(probe_pipe[1], src, n);
    while (put < 0 && errno == EINTR);
    if (put > 0) {
        ssize_t got;
        do
            got = read(probe_pipe[0], dst, (size_t)put);
        while (got < 0 && errno == EINTR);
    }
    return put == (ssize_t)n;
}

bool real_path(const char *name, std::string &path)
{
    char *real = realpath(name, nullptr);
    if (!real)
        return false;
    path = real;
    free(real);
    return true;
}

/* A name with a slash names the file from the current directory; a bare
 * name would need the search of PATH the shell made, which is the caller's. */
bool executable_path(const char *argv0, std::string &path)
{
    if (!argv0 || !strchr(argv0, '/')) {
        errno = ENOENT;
        return false;
    }
    return real_path(argv0, path);
}

/* Called in children before exec, perhaps in our memory: nothing for the sanitizers to see. */
__attribute__((no_sanitize("address", "undefined"))) void close_descriptors(unsigned first, unsigned last,
                                                                           descriptor_end end, unsigned below)
{
    if (last < below)
        below = last + 1;
    for (unsigned fd = first; fd < below; fd++)
        if (end == descriptor_end::at_exec)
            fcntl((int)fd, F_SETFD, FD_CLOEXEC);
        else
            close((int)fd);
}

int wait_child(pid_t pid, siginfo_t &info, int options)
{
    int rc;
    do {
        info = siginfo_t();
        rc = waitid(P_PID, (id_t)pid, &info, WEXITED | options);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

/* A child that its spawner collects is gone once its pid is free; such a
 * child cannot be waited for, only looked at now and then. */
bool child_ended_within(pid_t pid, int wait_ms)
{
    siginfo_t info;
    int rc = wait_child(pid, info, WNOWAIT | (wait_ms < 0 ? 0 : WNOHANG));
    if (rc < 0 ? errno == ECHILD && kill(pid, 0) && errno == ESRCH : info.si_pid != 0)
        return true;
    if (wait_ms != 0) {
        struct timespec ts = {0, 2 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

bool read_link(const char *link, std::string &target)
{
    char buf[4096];
    ssize_t got = readlink(link, buf, sizeof(buf));
    if (got <= 0 || (size_t)got >= sizeof(buf) || buf[0] != '/') {
        if (got > 0)
            errno = (size_t)got >= sizeof(buf) ? ENAMETOOLONG : ENOENT;
        return false;
    }
    target.assign(buf, (size_t)got);
    return true;
}

} // namespace kivo::platform::portable
