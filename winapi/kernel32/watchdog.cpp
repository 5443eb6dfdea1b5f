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
#include "kernel32/pidfd.h"
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/error.h"
#include "kernel32/process_object.h"

namespace kivo {

/* How long collecting a watchdog may take before we leave it be. */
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

[[noreturn]] static void watchdog_main(int pipe_read, int pidfd)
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
    close_all_but(pipe_read, pidfd);
    if (chdir("/")) {
        /* only so as not to keep a directory busy */
    }
    prctl(PR_SET_NAME, "job-watchdog", 0, 0, 0);

    struct pollfd fds[2] = {{pipe_read, POLLIN, 0}, {pidfd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            _exit(1);
        }
        if (fds[1].revents)
            _exit(0); /* the process has ended: nothing left to guard */
        if (fds[0].revents) {
            pidfd_send_signal(pidfd, SIGKILL, nullptr, 0);
            _exit(0);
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
        watchdog_main(job_pipe_read, p.pidfd);
    p.watchdog = pid;
    p.watchdog_pidfd = pidfd_open(pid, 0);
    return true;
}

void stop_watchdog(process_state &p, bool kill_it)
{
    if (!p.watchdog)
        return;
    if (p.watchdog_pidfd >= 0) {
        if (kill_it)
            pidfd_send_signal(p.watchdog_pidfd, SIGKILL, nullptr, 0);
        struct pollfd pfd = {p.watchdog_pidfd, POLLIN, 0};
        int rc;
        do
            rc = poll(&pfd, 1, watchdog_exit_ms);
        while (rc < 0 && errno == EINTR);
        siginfo_t info;
        waitid((idtype_t)P_PIDFD, (id_t)p.watchdog_pidfd, &info, WEXITED | WNOHANG);
        close(p.watchdog_pidfd);
    } else {
        if (kill_it)
            kill(p.watchdog, SIGKILL);
        waitpid(p.watchdog, nullptr, kill_it ? 0 : WNOHANG);
    }
    p.watchdog = 0;
    p.watchdog_pidfd = -1;
}

} // namespace kivo
