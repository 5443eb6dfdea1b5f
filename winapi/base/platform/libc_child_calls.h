/* The child calls (platform.h) that the C library serves, for a child with memory of its own: the
 * seam's implementation that has no child beside us includes them inside its namespace
 * child_calls (one implementation is built, so they are defined once). */
#ifndef KIVO_BASE_PLATFORM_LIBC_CHILD_CALLS_H
#define KIVO_BASE_PLATFORM_LIBC_CHILD_CALLS_H

namespace libc {
inline long result(long rc) { return rc < 0 ? -errno : rc; }
} // namespace libc

long close(int fd) { return libc::result(::close(fd)); }
long chdir(const char *dir) { return libc::result(::chdir(dir)); }
void take_nice(int wanted)
{
    if (setpriority(PRIO_PROCESS, 0, wanted) == 0)
        return;
    errno = 0;
    int current = getpriority(PRIO_PROCESS, 0); /* -1 is a nice value too: errno tells */
    if (errno)
        return;
    int lowest = lowest_unprivileged_nice(current), nearest = wanted < lowest ? lowest : wanted;
    if (nearest != current)
        setpriority(PRIO_PROCESS, 0, nearest);
}
long send(int fd, const void *buf, size_t n)
{
#ifdef MSG_NOSIGNAL
    return libc::result(::send(fd, buf, n, MSG_NOSIGNAL));
#else
    return libc::result(::send(fd, buf, n, 0)); /* SIGPIPE is blocked in the child until its exec */
#endif
}
long read(int fd, void *buf, size_t n)
{
    ssize_t got;
    do
        got = ::read(fd, buf, n);
    while (got < 0 && errno == EINTR);
    return libc::result(got);
}
long set_signal_mask(const sigset_t &mask) { return libc::result(sigprocmask(SIG_SETMASK, &mask, nullptr)); }
void default_handlers()
{
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL)
            continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
    }
}
long exec(const char *path, char *const argv[], char *const envp[]) { return libc::result(execve(path, argv, envp)); }
void exit(int code) { _exit(code); }
void close_at_exec(unsigned first) { close_descriptors(first, ~0U, descriptor_end::at_exec); }

#endif
