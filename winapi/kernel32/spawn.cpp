/* A child started by the platform (on Linux in our memory, without a copy,
 * unless it is to wait) sets itself up and executes the program; its set-up
 * failures come back over a close-on-exec channel (its end means the exec
 * succeeded). A held child (spawn_request::hold) is checked first for what the
 * exec would refuse (exec_check.cpp); it is tied to us, says that it is ready
 * and waits: it executes at the verdict, and ends unseen if we end first. The
 * verdict waits for the exec's own answer, and a failure is said.
 *
 * A held child that needs nothing but a directory, a priority and its
 * descriptors closed waits beside us in our memory where the platform lets it
 * (Linux on x86-64): no copy of us is made, and what it reads of our memory is
 * kept for it until it has executed. Its report that it is ready is read only
 * at the verdict, so that we never wait for it in between: its directory is
 * checked before it starts, and its tie is taken for what the platform gives
 * until it says otherwise. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <string>

#include "base/error.h"
#include "base/platform/platform.h"
#include "internal/console_route.h"
#include "internal/exec_check.h"
#include "internal/file.h"
#include "internal/priority.h"
#include "internal/signal_window.h"
#include "internal/spawn.h"
#include "internal/startup.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

extern char **environ;

namespace kivo {

namespace child = platform::child_calls;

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
    unsigned missing_standard; /* bit fd: we were started without it, and so is the program */
    pid_t parent;
    bool beside_us;  /* it may run in our memory while we go on: no handler of ours may run in it */
    sigset_t mask;   /* the signal mask for the new program */
};

/* May run in our memory: only the child's calls, no allocation. */
#define KIVO_IN_CHILD __attribute__((no_sanitize("address", "undefined")))

KIVO_IN_CHILD void tell(const child_args *a, const child_report &r) { child::send(a->channel, &r, sizeof(r)); }

[[noreturn]] KIVO_IN_CHILD void child_fail(const child_args *a, failed_step step, int err)
{
    tell(a, {step, err, false});
    child::exit(127);
}

/* A held child, set up: the verdict, or our end before it. Asked to keep a tie
 * it could not make, it waits for us to guard it another way and let it go. */
KIVO_IN_CHILD void await_verdict(const child_args *a, bool tied)
{
    char v = 0;
    if (child::read(a->channel, &v, 1) != 1)
        child::exit(127); /* we are gone: nothing runs */
    if (v == verdict_keep_tie && !tied && child::read(a->channel, &v, 1) != 1)
        child::exit(127);
    if (v != verdict_keep_tie) {
        child::untie();
        tell(a, {failed_step::untied, 0, false});
    }
    if (v == verdict_background)
        leave_our_terminal();
}

KIVO_IN_CHILD void child_main(void *p)
{
    const child_args *a = static_cast<const child_args *>(p);
    const spawn_request *req = a->req;

    /* Tied before anything else: no moment is left in which we could end and it run on. */
    bool tied = false;
    child::close(a->parents_end);
    if (req->hold) {
        int why = child::tie_to_parent(a->parent);
        if (why == ESRCH)
            child::exit(127);
        tied = why == 0;
    }
    if (req->dir) {
        long rc = child::chdir(req->dir);
        if (rc < 0)
            child_fail(a, failed_step::directory, (int)-rc);
    }
    if (req->set_nice)
        child::take_nice(req->nice); /* or the nearest we may set */
    /* What follows runs only in a child with memory of its own, or one we wait for. */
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
    for (int fd = 0; fd <= 2; fd++)
        if (a->missing_standard & 1u << fd)
            child::close(fd);
    if (!req->inherit_fds)
        child::close_at_exec(3);
    if (req->hold)
        tell(a, {failed_step::ready, 0, tied});
    /* Our handlers must not run on our memory, which a child that executes at
     * once or waits beside us shares; one that waits has a copy, and exec
     * resets them anyway. */
    if (!req->hold || a->beside_us)
        child::default_handlers();
    if (req->hold)
        await_verdict(a, tied);
    child::set_signal_mask(a->mask);
    long rc = child::exec(req->path, req->argv, req->envp);
    child_fail(a, failed_step::exec, (int)-rc);
}

#undef KIVO_IN_CHILD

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

/* What a held child beside us reads of our memory: its arguments, its request
 * and the environment's pointers as they were, with whatever the caller did
 * not hand over copied, and its stack. */
struct beside_us {
    child_args args;
    spawn_request req;
    std::vector<char *> envp, argv;
    std::vector<std::string> copies;
    alignas(64) unsigned char stack[16 * 1024];
};

/* The copy of req that a child beside us reads, or NULL with the last error. */
std::shared_ptr<beside_us> held_beside_us(const spawn_request &req)
{
    std::shared_ptr<beside_us> b(new (std::nothrow) beside_us);
    if (!b)
        return b;
    b->req = req;
    size_t n = 0;
    for (char *const *e = req.envp; e && *e; e++)
        n++;
    b->envp.assign(req.envp, req.envp + n);
    b->envp.push_back(nullptr);
    b->req.envp = b->envp.data();
    if (!req.storage) {
        size_t argc = 0;
        while (req.argv[argc])
            argc++;
        b->copies.reserve(argc + 2);
        for (size_t i = 0; i < argc; i++)
            b->copies.emplace_back(req.argv[i]);
        b->copies.emplace_back(req.path);
        if (req.dir)
            b->copies.emplace_back(req.dir);
        for (size_t i = 0; i < argc; i++)
            b->argv.push_back(b->copies[i].data());
        b->argv.push_back(nullptr);
        b->req.argv = b->argv.data();
        b->req.path = b->copies[argc].c_str();
        b->req.dir = req.dir ? b->copies[argc + 1].c_str() : nullptr;
    }
    return b;
}

/* Waits for the end of the channel, after which the child no longer runs in
 * our memory; what it read there may go then (else it stays, for good). */
void channel_ended(held_exec &held)
{
    child_report r;
    ssize_t got;
    while ((got = read_report(held.channel, r)) > 0)
        ;
    close(held.channel);
    held.channel = -1;
    if (got != 0 && held.memory)
        new std::shared_ptr<void>(std::move(held.memory)); /* kept: it may be read still */
    held.memory.reset();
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

bool directory_to_enter(const char *dir)
{
    std::string in = dir;
    in += "/.";
    return faccessat(AT_FDCWD, in.c_str(), X_OK, AT_EACCESS) == 0;
}

pid_t spawn_process(const spawn_request &req, held_exec *held)
{
    exec_outlook outlook;
    if (req.hold && (outlook = check_exec(req.path, req.argv, req.envp, req.dir)).refusal) {
        SetLastError(outlook.error);
        return -1;
    }
    /* Its set-up cannot fail but in its directory, checked here: its readiness need not be awaited.
     * A priority is awaited, so that the process has its class once CreateProcessW returns. */
    bool ready_later = req.hold && !req.placement && !req.detach && !req.foreground && !req.set_nice;
    if (ready_later && req.dir && !req.dir_checked && !directory_to_enter(req.dir)) {
        SetLastError(ERROR_DIRECTORY);
        return -1;
    }
    std::shared_ptr<beside_us> beside;
    if (ready_later && platform::shares_memory_beside_us()) {
        beside = held_beside_us(req);
        if (!beside) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return -1;
        }
    }
    int channel[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel)) {
        set_error_from_errno();
        return -1;
    }
    child_args own;
    child_args &args = beside ? beside->args : own;
    args.req = beside ? &beside->req : &req;
    args.channel = channel[1];
    args.parents_end = channel[0];
    args.parent = getpid();
    args.beside_us = beside != nullptr;
    args.missing_standard = req.detach ? 0 : missing_standard_handles();
    sigset_t all;
    sigfillset(&all);
    sigset_t ours;
    pthread_sigmask(SIG_BLOCK, &all, &ours);
    callers_signal_mask(ours, args.mask); /* not the ending signals a window holds */
    platform::child_memory memory = beside ? platform::child_memory::beside_us
                                    : req.hold ? platform::child_memory::its_own
                                               : platform::child_memory::maybe_ours;
    pid_t pid = platform::start_child(child_main, &args, memory, beside ? beside->stack : nullptr,
                                      beside ? sizeof(beside->stack) : 0);
    int start_errno = errno;
    pthread_sigmask(SIG_SETMASK, &ours, nullptr);
    close(channel[1]);
    if (pid < 0) {
        close(channel[0]);
        SetLastError(win_error_from_errno(start_errno));
        return -1;
    }
    if (ready_later) {
        held->channel = channel[0];
        held->ready_due = true;
        held->dies_with_us = platform::ties_children();
        held->privileged = outlook.privileged;
        held->path = req.path;
        held->memory = std::move(beside);
        return pid;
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
    if (held.ready_due) {
        held.ready_due = false;
        ssize_t got = read_report(held.channel, r);
        if (got != (ssize_t)sizeof(r) || r.step != failed_step::ready) {
            /* It never ran anything: its directory failed it after all, or it was killed. */
            bool said = got == (ssize_t)sizeof(r);
            channel_ended(held);
            held.exec_error = said && r.err ? r.err : EINVAL;
            if (said && r.step == failed_step::directory)
                ERR("%s could not be started in its directory: %s\n", held.path.c_str(), strerror(r.err));
            else
                ERR("%s could not be started: it ended before it was ready\n", held.path.c_str());
            SetLastError(said ? error_of(r, held.path.c_str()) : ERROR_NOT_ENOUGH_MEMORY);
            return false;
        }
        if (v == verdict_keep_tie && !r.tied) {
            held.dies_with_us = false; /* it waits for a second verdict */
            return true;
        }
    }
    /* Let go, it says so once it is untied: only then may we end without taking it with us. */
    if (v != verdict_keep_tie)
        read_report(held.channel, r);
    /* The exec's own answer: the channel's end, or its error. */
    ssize_t got = read_report(held.channel, r);
    bool failed = got == (ssize_t)sizeof(r) && r.step == failed_step::exec;
    held.dies_with_us = v == verdict_keep_tie;
    if (got == 0) {
        close(held.channel);
        held.channel = -1;
        held.memory.reset();
    } else
        channel_ended(held);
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
