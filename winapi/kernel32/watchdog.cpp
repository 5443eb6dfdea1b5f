/* The watchdog of a kill-on-close job: a forked process holding the read end
 * of the job's pipe and what follows one assigned process (the platform's
 * child_ref). End of file on the pipe (the job's last handle closed, or this
 * process died, even by SIGKILL) makes it kill that process, through that
 * reference, so that a reused pid is never hit where the platform can tell. It ends as soon
 * as the process ends, keeps no other descriptor (a reader of our output sees
 * end of file when our children end), and sits in a process group of its own,
 * out of reach of the terminal's signals. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/error.h"
#include "internal/process_object.h"
#include "internal/watchdog.h"
#include "base/platform/platform.h"

namespace kivo {

/* How long a watchdog may take to do its kill once the job is closed. */
static const int watchdog_exit_ms = 2000;

static void close_all_but(int a, int b)
{
    if (a > b) {
        int t = a;
        a = b;
        b = t;
    }
    if (a > 0)
        platform::close_descriptors(0, (unsigned)a - 1, platform::descriptor_end::now);
    if (b > a + 1)
        platform::close_descriptors((unsigned)a + 1, (unsigned)b - 1, platform::descriptor_end::now);
    platform::close_descriptors((unsigned)b + 1, ~0U, platform::descriptor_end::now);
}

[[noreturn]] static void watchdog_main(int pipe_read, const platform::child_ref &guarded)
{
    static const int ignored[] = {SIGINT, SIGHUP, SIGQUIT, SIGTERM, SIGPIPE, SIGTSTP, SIGTTIN, SIGTTOU};
    struct sigaction sa = {};
    sa.sa_handler = SIG_IGN;
    for (int sig : ignored)
        sigaction(sig, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    setpgid(0, 0);
    int fd = guarded.fd;
    close_all_but(pipe_read, fd < 0 ? pipe_read : fd);
    if (chdir("/")) {
        /* only so as not to keep a directory busy */
    }
    platform::name_this_process("job-watchdog");

    struct pollfd fds[2] = {{pipe_read, POLLIN, 0}, {fd, POLLIN, 0}};
    for (;;) {
        /* without a descriptor for it, look for the process's end now and then */
        int rc = poll(fds, fd < 0 ? 1 : 2, fd < 0 ? 200 : -1);
        if (rc < 0 && errno != EINTR)
            _exit(1);
        if (fd >= 0 ? rc > 0 && fds[1].revents : platform::child_ended_within(guarded, 0))
            _exit(0); /* the process has ended: nothing left to guard */
        if (rc > 0 && fds[0].revents) {
            /* Only the end of the pipe closes the job; stray data written to it is dropped. */
            char drop[256];
            ssize_t got = (fds[0].revents & POLLIN) ? read(pipe_read, drop, sizeof(drop)) : 0;
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                platform::signal_child(guarded, SIGKILL);
                _exit(0);
            }
        }
    }
}

bool start_watchdog(int job_pipe_read, process_state &p)
{
    pid_t pid = fork();
    if (pid < 0) {
        set_error_from_errno();
        return false;
    }
    if (pid == 0)
        watchdog_main(job_pipe_read, p.child);
    p.watchdog = pid;
    return true;
}

/* The watchdog is our unreaped child: its pid is safe to signal and wait for. */
void stop_watchdog(process_state &p, watchdog_end end)
{
    if (!p.watchdog)
        return;
    if (end == watchdog_end::killed) {
        kill(p.watchdog, SIGKILL);
        while (waitpid(p.watchdog, nullptr, 0) < 0 && errno == EINTR)
            ;
    } else {
        for (int waited = 0; waited < watchdog_exit_ms; waited++) {
            pid_t rc = waitpid(p.watchdog, nullptr, WNOHANG);
            if (rc != 0 && !(rc < 0 && errno == EINTR))
                break;
            struct timespec ts = {0, 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    }
    p.watchdog = 0;
}

} // namespace kivo
