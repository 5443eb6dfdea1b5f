/* Process handles: a pidfd per child, and its exit status once collected. */
#include <errno.h>
#include <poll.h>
#include "kernel32/pidfd.h"
#include <sys/wait.h>
#include <unistd.h>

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
    if (!reaped && pidfd >= 0)
        reap_process(*this);
    if (pidfd >= 0)
        close(pidfd);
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

static bool has_ended(int pidfd)
{
    struct pollfd pfd = {pidfd, POLLIN, 0};
    return poll(&pfd, 1, 0) == 1;
}

bool reap_process(process_state &p)
{
    if (p.reaped)
        return true;
    siginfo_t info = {};
    int rc;
    do
        rc = waitid((idtype_t)P_PIDFD, (id_t)p.pidfd, &info, WEXITED | WNOHANG);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        /* Not ours to collect (SIGCHLD ignored, or its spawner reaped it): once
         * it has ended, its status is lost. */
        if (errno != ECHILD || !has_ended(p.pidfd))
            return false;
        WARN("status of process %d is lost\n", p.pid);
        p.exit_code = 0;
    } else if (info.si_pid == 0)
        return false; /* still running */
    else
        p.exit_code = exit_code_of(info);
    p.reaped = true;
    if (p.watchdog)
        stop_watchdog(p, false);
    return true;
}

/* A pidfd for a child someone else started in this process; it stays valid
 * because the child cannot be reaped behind our back unless its spawner does so. */
HANDLE process_handle_from_pid(pid_t pid)
{
    int fd = pidfd_open(pid, 0);
    if (fd < 0) {
        set_error_from_errno();
        return nullptr;
    }
    auto state = std::make_shared<process_state>();
    state->pid = pid;
    state->pidfd = fd;
    return new_process_handle(state);
}

} // namespace kivo
