/* Process handles: a child as the platform follows it, and its exit status
 * once collected. */
#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include "internal/error.h"
#include "internal/process.h"
#include "kernel32/process_object.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

process_state::~process_state()
{
    if (watchdog)
        stop_watchdog(*this, false);
    /* A child that has already ended is collected now rather than left a zombie. */
    if (!reaped)
        reap_process(*this);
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

bool reap_process(process_state &p)
{
    if (p.reaped)
        return true;
    siginfo_t info;
    if (platform::wait_child(p.child, info, WNOHANG) < 0) {
        /* Not ours to collect (its spawner reaped it): once it has ended, its
         * status is lost. */
        if (errno != ECHILD || !platform::child_ended_within(p.child, 0))
            return false;
        WARN("status of process %d is lost\n", p.child.pid);
        p.exit_code = 0;
    } else if (info.si_pid == 0)
        return false; /* still running */
    else
        p.exit_code = exit_code_of(info);
    p.reaped = true;
    if (p.watchdog)
        stop_watchdog(p, true);
    return true;
}

static long long now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

bool wait_process_end(const process_state &p, DWORD timeout)
{
    if (p.reaped)
        return true;
    long long deadline = timeout == INFINITE ? 0 : now_ms() + timeout;
    for (;;) {
        int wait_ms = -1;
        if (timeout != INFINITE) {
            long long left = deadline - now_ms();
            wait_ms = left <= 0 ? 0 : left > 0x7fffffff ? 0x7fffffff : (int)left;
        }
        if (platform::child_ended_within(p.child, wait_ms))
            return true;
        if (timeout != INFINITE && now_ms() >= deadline)
            return false;
        /* EINTR, or a long timeout taken in pieces: go on */
    }
}

/* Followed as our own children are: the child cannot be reaped behind our
 * back unless its spawner does so. */
HANDLE process_handle_from_pid(pid_t pid)
{
    platform::child_ref child;
    if (!platform::follow_child(pid, child)) {
        set_error_from_errno();
        return nullptr;
    }
    auto state = std::make_shared<process_state>();
    state->child = child;
    return new_process_handle(state);
}

} // namespace kivo
