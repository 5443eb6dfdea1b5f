/* Process handles: a child as the platform follows it, and its exit status
 * once collected. */
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "base/error.h"
#include "internal/console_route.h"
#include "internal/hosted.h"
#include "internal/process_object.h"
#include "internal/watchdog.h"
#include "internal/signal_window.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

namespace {

/* The children created held whose verdict is still to come. */
std::vector<process_state *> awaiting;

void stop_awaiting(process_state &p)
{
    for (auto it = awaiting.begin(); it != awaiting.end(); ++it)
        if (*it == &p) {
            awaiting.erase(it);
            return;
        }
}

} // namespace

HANDLE start_held_child(const spawn_request &req, HANDLE *thread, pid_t *pid)
{
    auto state = std::shared_ptr<process_state>(new (std::nothrow) process_state);
    if (!state) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    enter_signal_window();
    pid_t child = spawn_process(req, &state->held);
    if (child < 0) {
        close_signal_window();
        return nullptr;
    }
    bool followed = platform::follow_child(child, state->child);
    int follow_errno = errno;
    HANDLE process = followed ? new_process_handle(state) : nullptr;
    HANDLE thread_handle = process && thread ? handle_alloc(new (std::nothrow) thread_object(state)) : nullptr;
    if (!process || (thread && !thread_handle)) {
        /* No handle to give back: the child must not run on unseen. */
        DWORD error = followed ? GetLastError() : win_error_from_errno(follow_errno);
        kill(child, SIGKILL);
        wait_process_end(*state, INFINITE);
        reap_process(*state);
        if (process)
            CloseHandle(process);
        close_signal_window();
        SetLastError(error);
        return nullptr;
    }
    state->in_signal_window = true;
    if (state->held.channel >= 0)
        awaiting.push_back(state.get());
    if (thread)
        *thread = thread_handle;
    if (pid)
        *pid = child;
    return process;
}

bool settle_process(process_state &p, held_fate fate)
{
    bool ok = true;
    for (auto &m : p.members)
        ok &= settle_process(*m, fate);
    if (p.held.channel >= 0) {
        stop_awaiting(p);
        ok = release_held_exec(p.held, fate);
        if (p.held.channel >= 0) { /* it could not be tied after all: its verdict is still to come */
            awaiting.push_back(&p);
            return ok;
        }
    }
    if (p.host_verdict_due) {
        stop_awaiting(p);
        p.host_verdict_due = false;
        ok = give_host_verdict(p, fate);
    }
    leave_signal_window(p);
    return ok;
}

void end_unrun(process_state &p)
{
    for (auto &m : p.members)
        end_unrun(*m);
    if (p.held.channel >= 0) {
        /* its channel's end before a verdict: it ends, having run nothing */
        stop_awaiting(p);
        close(p.held.channel);
        p.held.channel = -1;
        wait_process_end(p, INFINITE);
        reap_process(p);
    }
    if (p.host_verdict_due) {
        /* so too a host's program, when the host's channel ends first */
        stop_awaiting(p);
        p.host_verdict_due = false;
        shutdown(p.host, SHUT_RDWR);
    }
    leave_signal_window(p);
}

bool let_all_processes_go()
{
    std::vector<process_state *> all;
    all.swap(awaiting);
    bool all_executed = true;
    for (process_state *p : all)
        all_executed &= settle_process(*p, held_fate::left_behind);
    return all_executed;
}

namespace {

DWORD last_code_given = STILL_ACTIVE;
code_origin last_code_origin;

} // namespace

void exit_code_given(const process_state &p)
{
    last_code_given = p.exit_code;
    last_code_origin = code_origin();
    if (p.reaped) {
        last_code_origin.signal = p.ended_by;
        last_code_origin.failed_exec = p.held.exec_error != 0;
    }
}

code_origin origin_of_exit_code(DWORD code) { return code == last_code_given ? last_code_origin : code_origin(); }

process_state::~process_state()
{
    settle_process(*this, held_fate::outlives_us); /* a last handle closed lets it go */
    if (watchdog)
        stop_watchdog(*this, watchdog_end::after_its_kill);
    /* A child that has already ended is collected now rather than left a zombie. */
    if (!reaped)
        reap_process(*this);
    if (is_hosted())
        close(host); /* unless kill-on-close was asked, the program lives on */
    else if (!is_group())
        platform::unfollow_child(child);
}

process_state *process_state_from_handle(HANDLE h)
{
    if (auto *p = handle_get_as<process_object>(h, object_kind::process))
        return p->state.get();
    if (auto *t = handle_get_as<thread_object>(h, object_kind::thread))
        return t->state.get();
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

HANDLE new_process_handle(const std::shared_ptr<process_state> &state)
{
    return handle_alloc(new process_object(state));
}

/* Windows has no signal deaths; a shell's convention stands in for them. */
static DWORD exit_code_of(const siginfo_t &info)
{
    if (info.si_code == CLD_EXITED)
        return (DWORD)info.si_status & 0xff;
    return 128 + (DWORD)info.si_status;
}

/* The host's records that have arrived, without waiting: true once the program
 * has ended (or the host has, which leaves its status unknown). */
static bool reap_hosted(process_state &p)
{
    if (p.host_verdict_due)
        return false; /* held before its exec: it has not run, and what comes is the answer to the verdict */
    for (;;) {
        struct pollfd pfd = {p.host, POLLIN, 0};
        int ready = poll(&pfd, 1, 0);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        host_record r;
        if (!read_host_record(p.host, r)) {
            WARN("the host of process %d ended without its exit status\n", p.child.pid);
            p.exit_code = 255;
            return true;
        }
        if (r.kind == host_exited) {
            p.exit_code = r.value;
            return true;
        }
        /* anything else is not for a waiter: read on */
    }
}

/* A group has ended when every member has; the first non-zero code is its own. */
static bool reap_group(process_state &p)
{
    bool all = true;
    for (auto &m : p.members)
        all &= reap_process(*m);
    if (!all)
        return false;
    p.exit_code = 0;
    for (auto &m : p.members)
        if (m->exit_code) {
            p.exit_code = m->exit_code;
            break;
        }
    return true;
}

/* How long a wait has lasted when it is a long one. */
constexpr int long_wait_ms = 100;

/* How collect_child waits: not at all, until it can collect, or so after giving back what a long
 * wait does not need (platform::wait_child_lightly). */
enum class collecting { at_once, when_it_can, lightly };

/* A child of ours collected. One that has ended may be collected only later: a debugger that traces
 * it sees its end first, and it is ours once the debugger has let it go. */
static bool collect_child(process_state &p, collecting how)
{
    siginfo_t info;
    int rc = how == collecting::lightly       ? platform::wait_child_lightly(p.child, info)
             : how == collecting::when_it_can ? platform::wait_child(p.child, info, 0)
                                              : platform::wait_child(p.child, info, WNOHANG);
    if (rc < 0) {
        /* Not ours to collect (its spawner reaped it): once it has ended, its
         * status is lost. */
        if (errno != ECHILD || !platform::child_ended_within(p.child, how == collecting::at_once ? 0 : -1))
            return false;
        WARN("status of process %d is lost\n", p.child.pid);
        p.exit_code = 0;
    } else if (info.si_pid == 0)
        return false; /* still running */
    else {
        p.exit_code = exit_code_of(info);
        p.ended_by = info.si_code == CLD_EXITED ? 0 : info.si_status;
    }
    p.reaped = true;
    if (p.watchdog)
        stop_watchdog(p, watchdog_end::killed);
    return true;
}

bool reap_process(process_state &p)
{
    if (p.reaped)
        return true;
    if (p.is_hosted() || p.is_group()) {
        if (!(p.is_hosted() ? reap_hosted(p) : reap_group(p)))
            return false;
        p.reaped = true;
        return true;
    }
    return collect_child(p, collecting::at_once);
}

bool reap_at_end(process_state &p)
{
    if (p.reaped)
        return true;
    /* A wait that lasts gives back what it does not need while it waits. */
    if (!p.is_hosted() && !p.is_group())
        return collect_child(p, platform::child_ended_within(p.child, long_wait_ms) ? collecting::when_it_can
                                                                                 : collecting::lightly);
    return wait_process_end(p, INFINITE) && reap_process(p);
}

bool wait_process_end(process_state &p, DWORD timeout)
{
    if (p.reaped)
        return true;
    long long deadline = timeout == INFINITE ? 0 : monotonic_ms() + timeout;
    for (;;) {
        int wait_ms = -1;
        if (timeout != INFINITE) {
            long long left = deadline - monotonic_ms();
            wait_ms = left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : (int)left;
        }
        if (p.is_group()) {
            /* One member after the other, each within what is left of the time. */
            bool all = true;
            for (auto &m : p.members)
                if (!m->reaped && !wait_process_end(*m, timeout == INFINITE ? INFINITE : (DWORD)wait_ms)) {
                    all = false;
                    break;
                }
            if (all)
                return true;
        } else if (p.is_hosted()) {
            struct pollfd pfd = {p.host, POLLIN, 0};
            if (poll(&pfd, 1, wait_ms) > 0) {
                /* A record, or the end of the channel: reap_process reads it. */
                if (reap_process(p))
                    return true;
                continue;
            }
        } else if (platform::child_ended_within(p.child, wait_ms))
            return true;
        if (timeout != INFINITE && monotonic_ms() >= deadline)
            return false;
        /* EINTR, or a long timeout taken in pieces: go on */
    }
}

HANDLE hosted_process_handle(int channel, pid_t pid)
{
    auto state = std::shared_ptr<process_state>(new (std::nothrow) process_state);
    if (!state) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    state->child.pid = pid;
    state->host = channel;
    HANDLE process = new_process_handle(state);
    if (process) {
        state->host_verdict_due = true;
        awaiting.push_back(state.get());
    }
    return process;
}

HANDLE process_group_handle(const std::vector<HANDLE> &members)
{
    auto state = std::shared_ptr<process_state>(new (std::nothrow) process_state);
    if (!state) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    for (HANDLE h : members) {
        auto *member = handle_get_as<process_object>(h, object_kind::process);
        if (!member)
            return nullptr; /* ERROR_INVALID_HANDLE is set */
        state->members.push_back(member->state);
    }
    if (state->members.empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    state->child.pid = state->members.front()->child.pid;
    return new_process_handle(state);
}

} // namespace kivo
