/* A child started by the platform (on Linux in our memory, without a copy,
 * unless it is to wait) sets itself up and executes the program; its set-up
 * failures come back over a close-on-exec channel (its end means the exec
 * succeeded). A held child (spawn_request::hold) is checked first for what the
 * exec would refuse (exec_check.cpp); it is tied to us, says that it is ready
 * and waits: it executes at the verdict, and ends unseen if we end first. The
 * verdict waits for the exec's own answer, and a failure is said. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/error.h"
#include "base/platform/platform.h"
#include "internal/console_route.h"
#include "internal/exec_check.h"
#include "internal/file.h"
#include "internal/priority.h"
#include "internal/signal_window.h"
#include "internal/spawn.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

extern char **environ;

namespace kivo {

namespace {

enum class failed_step : int { directory = 1, exec, placement, ready, untied };

/* What a child says: a failed step with its errno; that a held child is ready; that it has let go of its
 * tie (untied), after which we may end without taking it with us. */
struct child_report {
    failed_step step;
    int err;
    bool tied; /* ready: it dies with us */
};

enum verdict : char { verdict_keep_tie = 'k', verdict_go = 'g', verdict_background = 'b' };

struct child_args {
    const spawn_request *req;
    int channel;
    int parents_end; /* of the channel: ours alone, so that our end is its end of file */
    pid_t parent;
    sigset_t mask; /* the signal mask for the new program */
};

void tell(const child_args *a, const child_report &r)
{
    ssize_t ignored = send(a->channel, &r, sizeof(r), MSG_NOSIGNAL);
    (void)ignored;
}

[[noreturn]] void child_fail(const child_args *a, failed_step step, int err)
{
    tell(a, {step, err, false});
    _exit(127);
}

/* A held child, set up (it has memory of its own): the verdict, or our end before it. */
void wait_for_verdict(const child_args *a, bool tied)
{
    tell(a, {failed_step::ready, 0, tied});
    char v = 0;
    ssize_t got;
    do
        got = read(a->channel, &v, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1)
        _exit(127); /* we are gone: nothing runs */
    if (v != verdict_keep_tie) {
        platform::outlive_parent();
        tell(a, {failed_step::untied, 0, false});
    }
    if (v == verdict_background)
        leave_our_terminal();
}

/* May run in our memory while we are suspended: only system calls, no allocation. */
__attribute__((no_sanitize("address", "undefined"))) void child_main(void *p)
{
    const child_args *a = static_cast<const child_args *>(p);
    const spawn_request *req = a->req;

    /* Tied before anything else: no moment is left in which we could end and it run on. */
    bool tied = false;
    close(a->parents_end);
    if (req->hold) {
        tied = platform::die_with_parent(a->parent);
        if (!tied && errno == ESRCH)
            _exit(127);
    }
    /* Our handlers must not run on our memory, which a child that executes at
     * once may share; one that waits has a copy, and exec resets them anyway. */
    for (int sig = 1; !req->hold && sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL)
            continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
    }
    if (req->dir && chdir(req->dir))
        child_fail(a, failed_step::directory, errno);
    if (req->set_nice)
        take_nice(req->nice); /* or the nearest we may set */
    if (req->placement && !kivo::platform::apply_placement(*req->placement))
        child_fail(a, failed_step::placement, errno);
    /* A terminal window of the console route: our terminal's signals never
     * reach it, and it holds none of our standard handles. */
    if (req->detach) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            for (int fd = 0; fd <= 2; fd++)
                dup2(fd > 0 && req->output_to >= 0 ? req->output_to : null, fd);
            if (null > 2)
                close(null);
        }
    }
    /* The program of a console host: the window shows it, and the keys reach it alone.
     * Every signal is blocked here, so the terminal lets a background group take it;
     * where there is no terminal to take, it stays in the group it came from. */
    if (req->foreground) {
        pid_t group = getpgrp();
        if (!setpgid(0, 0) && tcsetpgrp(0, getpid()))
            setpgid(0, group);
    }
    if (!req->inherit_fds)
        kivo::platform::close_descriptors(3, ~0U, platform::descriptor_end::at_exec);
    if (req->hold)
        wait_for_verdict(a, tied);
    sigprocmask(SIG_SETMASK, &a->mask, nullptr);
    execve(req->path, req->argv, req->envp);
    child_fail(a, failed_step::exec, errno);
}

DWORD error_of(const child_report &r, const char *path)
{
    return r.step == failed_step::directory ? ERROR_DIRECTORY : exec_failure_error(r.err, path);
}

/* A whole report, or 0 at the channel's end. */
ssize_t read_report(int channel, child_report &r)
{
    ssize_t got;
    do
        got = recv(channel, &r, sizeof(r), MSG_WAITALL);
    while (got < 0 && errno == EINTR);
    return got;
}

} // namespace

DWORD exec_failure_error(int err, const char *path)
{
    if (err == ENOENT && !access(path, F_OK))
        return ERROR_BAD_EXE_FORMAT; /* the file is there: what is missing is the program that was to run it */
    if (err == ENOENT || err == ENOTDIR)
        return set_path_error(err, path);
    if (err == E2BIG) /* the kernel's limit on arguments, not the file's name */
        return ERROR_FILENAME_EXCED_RANGE;
    return win_error_from_errno(err);
}

pid_t spawn_process(const spawn_request &req, held_exec *held)
{
    exec_outlook outlook;
    if (req.hold && (outlook = check_exec(req.path, req.argv, req.envp, req.dir)).refusal) {
        SetLastError(outlook.error);
        return -1;
    }
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel)) {
        set_error_from_errno();
        return -1;
    }
    child_args args;
    args.req = &req;
    args.channel = channel[1];
    args.parents_end = channel[0];
    args.parent = getpid();
    sigset_t all;
    sigfillset(&all);
    callers_signal_mask(args.mask); /* not the ending signals a window holds */
    sigset_t ours;
    pthread_sigmask(SIG_BLOCK, &all, &ours);
    pid_t pid = platform::start_child(child_main, &args,
                                      req.hold ? platform::child_memory::its_own : platform::child_memory::maybe_ours);
    int start_errno = errno;
    pthread_sigmask(SIG_SETMASK, &ours, nullptr);
    close(channel[1]);
    if (pid < 0) {
        close(channel[0]);
        SetLastError(win_error_from_errno(start_errno));
        return -1;
    }

    child_report r;
    bool said = read_report(channel[0], r) == (ssize_t)sizeof(r);
    if (said && r.step == failed_step::ready) {
        held->channel = channel[0];
        held->dies_with_us = r.tied;
        held->privileged = outlook.privileged;
        held->path = req.path;
        return pid;
    }
    close(channel[0]);
    if (said || req.hold) { /* a held child that ends unheard was killed before it was ready */
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            ;
        SetLastError(said ? error_of(r, req.path) : ERROR_NOT_ENOUGH_MEMORY);
        return -1;
    }
    return pid;
}

bool release_held_exec(held_exec &held, held_fate fate)
{
    if (held.channel < 0)
        return !held.exec_error;
    char v = fate == held_fate::dies_with_us && held.dies_with_us ? verdict_keep_tie
             : fate == held_fate::left_behind                    ? verdict_background
                                                                 : verdict_go;
    ssize_t sent;
    do
        sent = send(held.channel, &v, 1, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    child_report r;
    /* Let go, it says so once it is untied: only then may we end without taking it with us. */
    if (v != verdict_keep_tie)
        read_report(held.channel, r);
    /* The exec's own answer: the channel's end, or its error. */
    bool failed = read_report(held.channel, r) == (ssize_t)sizeof(r) && r.step == failed_step::exec;
    held.dies_with_us = v == verdict_keep_tie;
    close(held.channel);
    held.channel = -1;
    if (failed) {
        held.exec_error = r.err ? r.err : EINVAL;
        ERR("%s could not be executed: %s\n", held.path.c_str(), exec_failure_cause(r.err));
        SetLastError(error_of(r, held.path.c_str()));
        return false;
    }
    return true;
}

spawn_request request_to_run(const std::string &program, std::vector<char *> &args, const std::string &directory)
{
    spawn_request req = {};
    req.path = program.c_str();
    req.argv = args.data();
    req.envp = environ;
    req.dir = directory.empty() ? nullptr : directory.c_str();
    return req;
}

std::vector<char *> pointers_to(std::vector<std::string> &words)
{
    std::vector<char *> v;
    v.reserve(words.size() + 1);
    for (auto &w : words)
        v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

} // namespace kivo
