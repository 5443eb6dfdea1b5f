/* A child started by the platform (on Linux in our memory, without a copy)
 * sets itself up and executes the program; its set-up failures come back
 * through a close-on-exec pipe (end of file means the exec succeeded). */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/error.h"
#include "internal/file.h"
#include "kernel32/spawn.h"
#include "platform/platform.h"

namespace kivo {

namespace {

enum class failed_step : int { directory = 1, exec };

struct failure_report {
    failed_step step;
    int err;
};

struct child_args {
    const spawn_request *req;
    int report_fd;
    sigset_t mask; /* the caller's signal mask, for the new program */
};

[[noreturn]] void child_fail(const child_args *a, failed_step step)
{
    failure_report r = {step, errno};
    ssize_t ignored = write(a->report_fd, &r, sizeof(r));
    (void)ignored;
    _exit(127);
}

/* May run in our memory while we are suspended: only system calls, no allocation. */
__attribute__((no_sanitize("address", "undefined"))) void child_main(void *p)
{
    const child_args *a = static_cast<const child_args *>(p);
    const spawn_request *req = a->req;

    /* Our handlers must not run on shared memory; exec resets them anyway. */
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL)
            continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
    }
    if (req->dir && chdir(req->dir))
        child_fail(a, failed_step::directory);
    if (req->set_nice)
        setpriority(PRIO_PROCESS, 0, req->nice); /* not permitted: keep what we have */
    /* A terminal window of the console route: our terminal's signals never
     * reach it, and it holds none of our standard handles. */
    if (req->detach) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            for (int fd = 0; fd <= 2; fd++)
                dup2(null, fd);
            if (null > 2)
                close(null);
        }
    }
    if (!req->inherit_fds)
        kivo::platform::close_descriptors(3, ~0U, true);
    sigprocmask(SIG_SETMASK, &a->mask, nullptr);
    execve(req->path, req->argv, req->envp);
    child_fail(a, failed_step::exec);
}

DWORD error_of(const failure_report &r, const char *path)
{
    if (r.step == failed_step::directory)
        return ERROR_DIRECTORY;
    if (r.err == ENOENT || r.err == ENOTDIR)
        return set_path_error(r.err, path);
    return win_error_from_errno(r.err);
}

} // namespace

pid_t spawn_process(const spawn_request &req)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC)) {
        set_error_from_errno();
        return -1;
    }
    child_args args;
    args.req = &req;
    args.report_fd = report[1];
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &args.mask);
    pid_t pid = platform::start_child(child_main, &args);
    int start_errno = errno;
    pthread_sigmask(SIG_SETMASK, &args.mask, nullptr);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        SetLastError(win_error_from_errno(start_errno));
        return -1;
    }

    failure_report r;
    ssize_t got;
    do
        got = read(report[0], &r, sizeof(r));
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == (ssize_t)sizeof(r)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            ;
        SetLastError(error_of(r, req.path));
        return -1;
    }
    return pid;
}

} // namespace kivo
