/* The watchdog of a kill-on-close job: a forked process holding the read end
 * of the job's pipe and the pidfd of one assigned process. End of file on the
 * pipe (the job's last handle closed, or this process died, even by SIGKILL)
 * makes it kill that process through the pidfd, so a reused pid is never hit.
 * It ends as soon as the process ends, keeps no other descriptor (a reader of
 * our output sees end of file when our children end), and sits in a process
 * group of its own, out of reach of the terminal's signals. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "internal/error.h"
#include "kernel32/pidfd.h"
#include "kernel32/process_object.h"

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
        close_range(0, a - 1, 0);
    if (b > a + 1)
        close_range(a + 1, b - 1, 0);
    close_range(b + 1, ~0U, 0);
}

static void kill_guarded(int pidfd, pid_t pid)
{
    if (pidfd < 0 || (pidfd_send_signal(pidfd, SIGKILL, nullptr, 0) && errno == ENOSYS))
        kill(pid, SIGKILL); /* no pidfds: the pid is still the child's unless it has been collected */
}

[[noreturn]] static void watchdog_main(int pipe_read, int pidfd, pid_t pid)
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
    close_all_but(pipe_read, pidfd < 0 ? pipe_read : pidfd);
    if (chdir("/")) {
        /* only so as not to keep a directory busy */
    }
    prctl(PR_SET_NAME, "job-watchdog", 0, 0, 0);

    struct pollfd fds[2] = {{pipe_read, POLLIN, 0}, {pidfd, POLLIN, 0}};
    for (;;) {
        /* without a pidfd, look for the process's end now and then */
        int rc = poll(fds, pidfd < 0 ? 1 : 2, pidfd < 0 ? 200 : -1);
        if (rc < 0 && errno != EINTR)
            _exit(1);
        if (pidfd >= 0 ? rc > 0 && fds[1].revents : kill(pid, 0) && errno == ESRCH)
            _exit(0); /* the process has ended: nothing left to guard */
        if (rc > 0 && fds[0].revents) {
            /* Only the end of the pipe closes the job; stray data written to it is dropped. */
            char drop[256];
            ssize_t got = (fds[0].revents & POLLIN) ? read(pipe_read, drop, sizeof(drop)) : 0;
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got <= 0) {
                kill_guarded(pidfd, pid);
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
        watchdog_main(job_pipe_read, p.pidfd, p.pid);
    p.watchdog = pid;
    return true;
}

/* The watchdog is our unreaped child: its pid is safe to signal and wait for. */
void stop_watchdog(process_state &p, bool kill_it)
{
    if (!p.watchdog)
        return;
    if (kill_it) {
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
