/* Job objects, as far as they mean something on Linux: a set of processes
 * that JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE kills when the job's handle closes,
 * also when this process dies: a child of ours, held before its exec since
 * its creation, executes tied to us where the platform ties it
 * (platform::die_with_parent: no process, nothing attached to it), else it is
 * watched by a watchdog (watchdog.cpp). Processes that the members start are never placed
 * in the job: breakaway is always silent. Other limits are refused with
 * ERROR_NOT_SUPPORTED rather than accepted and not enforced. When
 * kill-on-close cannot be made to hold, the call that asked for it fails.
 * Relay trace: channel "job". */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

#include "base/error.h"
#include "internal/hosted.h"
#include "internal/process_object.h"
#include "internal/watchdog.h"
#include "internal/signal_window.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(job);

namespace kivo {

const DWORD supported_limits =
    JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_BREAKAWAY_OK;
const DWORD basic_limit_flags = 0xff;      /* what JobObjectBasicLimitInformation may set */
const DWORD extended_limit_flags = 0x7ffff; /* every limit Windows knows */

struct job_object : object {
    job_object() : object(object_kind::job) {}
    ~job_object() override;
    DWORD limit_flags = 0;
    int pipe_read = -1, pipe_write = -1; /* the watchdogs' pipe, made when first needed */
    std::vector<std::shared_ptr<process_state>> members;
};

/* What the job's closing does to a member it guards: hosts are told, groups
 * pass it on, a child that dies with us is killed here and now; the watchdogs
 * see the pipe's end themselves and are collected. */
static void kill_guarded(job_object &job, process_state &p)
{
    if (p.is_group()) {
        for (auto &m : p.members)
            kill_guarded(job, *m);
    } else if (p.is_hosted()) {
        if ((job.limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) && !p.reaped)
            send_host_record(p.host, host_kill, 0);
    } else if (p.held.dies_with_us) {
        if (!p.reaped && !platform::signal_child(p.child, SIGKILL))
            wait_process_end(p, INFINITE);
    } else
        stop_watchdog(p, watchdog_end::after_its_kill);
}

/* Closing the write end is what makes the watchdogs kill; then collect them. */
job_object::~job_object()
{
    if (pipe_write >= 0)
        close(pipe_write);
    for (auto &p : members) {
        kill_guarded(*this, *p);
        p->job = nullptr;
    }
    if (pipe_read >= 0)
        close(pipe_read);
}

/* Kill-on-close taken away: the member outlives the job and us. One that
 * executed tied to us cannot be untied: false with ERROR_NOT_SUPPORTED. */
static bool unguard(process_state &p)
{
    if (p.is_group()) {
        for (auto &m : p.members)
            if (!unguard(*m))
                return false;
    } else if (p.is_hosted()) {
        if (!p.reaped)
            send_host_record(p.host, host_keep_on_close, 0);
    } else if (p.held.dies_with_us && !p.reaped) {
        FIXME("process %d executed tied to us and dies with us still\n", p.child.pid);
        SetLastError(ERROR_NOT_SUPPORTED);
        return false;
    } else
        stop_watchdog(p, watchdog_end::killed);
    return true;
}

/* Its watchdog, on the job's pipe (made when first needed). */
static bool watch(job_object &job, process_state &p)
{
    if (job.pipe_read < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC)) {
            set_error_from_errno();
            return false;
        }
        job.pipe_read = fds[0];
        job.pipe_write = fds[1];
    }
    return start_watchdog(job.pipe_read, p);
}

/* Makes kill-on-close hold for a member that is still running: its host is
 * asked to see to it, a group's members each; a child of ours that waits for
 * its verdict executes tied to us where the platform tied it and its program
 * gains no privileges (which would untie it), else a watchdog guards it, as it
 * does one that runs already. False with the last error when nothing can make
 * it hold. (An exec that fails after all ends the member: nothing to guard.) */
static bool guard(job_object &job, process_state &p)
{
    if (p.reaped)
        return true;
    if (p.is_group()) {
        for (auto &m : p.members)
            if (!reap_process(*m) && !guard(job, *m))
                return false;
        return true;
    }
    if (p.is_hosted()) {
        /* an exec that fails after all has ended the program: nothing to guard */
        if (p.host_verdict_due ? settle_process(p, held_fate::dies_with_us) || p.held.exec_error
                               : send_host_record(p.host, host_kill_on_close, 0))
            return true;
        set_error_from_errno();
        return false;
    }
    bool waiting = p.held.channel >= 0; /* for its verdict: tied so far, not yet for good */
    if (p.watchdog || (!waiting && p.held.dies_with_us))
        return true;
    bool tie = waiting && p.held.dies_with_us && !p.held.privileged;
    if (tie) {
        settle_process(p, held_fate::dies_with_us);
        if (p.held.channel < 0)
            return true;
        /* it says only now that it could not be tied: it waits for a second verdict */
    }
    TRACE("process %d %s: a watchdog guards it\n", p.child.pid,
          !waiting ? "runs already" : p.held.privileged ? "gains privileges at its exec" : "cannot be tied to us");
    if (!watch(job, p))
        return false;
    settle_process(p, held_fate::outlives_us);
    return true;
}

/* Failing the call is all the contract has for it; the warning says why. */
static void warn_unguarded(const process_state &p)
{
    WARN("kill-on-close cannot hold for process %d (error %u)\n", p.child.pid, GetLastError());
}

/* AssignProcessToJobObject less its trace. */
static BOOL assign(job_object &job, const std::shared_ptr<process_state> &member)
{
    process_state &p = *member;
    if (p.job == &job)
        return TRUE;
    if (p.job || reap_process(p)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!(job.limit_flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE))
        settle_process(p, held_fate::outlives_us); /* it outlives us */
    else if (!guard(job, p)) {
        warn_unguarded(p);
        return FALSE;
    }
    p.job = &job;
    job.members.push_back(member);
    return TRUE;
}

} // namespace kivo

using namespace kivo;

/* An unnamed job; named jobs (shared between processes) are not supported. */
extern "C" HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName)
{
    RELAY("(%p, %s)\n", lpJobAttributes, lpName ? lpName : "(null)");
    if (lpName) {
        FIXME("named jobs not supported\n");
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    HANDLE h = handle_alloc(new job_object());
    RELAY("-> %p\n", h);
    return h;
}

/* Limit flags only: the kill-on-close limit starts or stops the watchdogs of
 * the members; the information record must have exactly its class's size. */
extern "C" BOOL WINAPI SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                                               LPVOID lpJobObjectInformation, DWORD cbJobObjectInformationLength)
{
    RELAY("(%p, %d, %p, %u)\n", hJob, (int)JobObjectInformationClass, lpJobObjectInformation,
          cbJobObjectInformationLength);
    job_object *job = handle_get_as<job_object>(hJob, object_kind::job);
    if (!job)
        return FALSE;
    DWORD valid;
    if (JobObjectInformationClass == JobObjectExtendedLimitInformation) {
        if (cbJobObjectInformationLength != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        valid = extended_limit_flags;
    } else if (JobObjectInformationClass == JobObjectBasicLimitInformation) {
        if (cbJobObjectInformationLength != sizeof(JOBOBJECT_BASIC_LIMIT_INFORMATION)) {
            SetLastError(ERROR_BAD_LENGTH);
            return FALSE;
        }
        valid = basic_limit_flags;
    } else {
        FIXME("information class %d not supported\n", (int)JobObjectInformationClass);
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!lpJobObjectInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD flags = static_cast<const JOBOBJECT_BASIC_LIMIT_INFORMATION *>(lpJobObjectInformation)->LimitFlags;
    RELAY("limit flags %#x\n", flags);
    if (flags & ~valid) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (flags & ~supported_limits) {
        FIXME("limits %#x not supported\n", flags & ~supported_limits);
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if ((flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) && !(flags & JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK))
        FIXME("processes started by members are not killed with the job\n");

    bool kill_on_close = flags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    for (auto &p : job->members)
        if (kill_on_close ? !reap_process(*p) && !guard(*job, *p) : !unguard(*p)) {
            if (kill_on_close)
                warn_unguarded(*p);
            RELAY("-> FALSE, error %u\n", GetLastError());
            return FALSE;
        }
    job->limit_flags = flags;
    return TRUE;
}

/* A process belongs to one job at most; one that has already ended cannot join. */
extern "C" BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess)
{
    RELAY("(%p, %p)\n", hJob, hProcess);
    job_object *job = handle_get_as<job_object>(hJob, object_kind::job);
    if (!job)
        return FALSE;
    process_object *process = handle_get_as<process_object>(hProcess, object_kind::process);
    if (!process)
        return FALSE;
    process_state &p = *process->state;
    BOOL ret = assign(*job, process->state);
    leave_signal_window(p); /* now a signal that ends us ends the child with us */
    if (ret && p.held.dies_with_us)
        RELAY("-> TRUE, pid %d, dies with us\n", p.child.pid);
    else if (ret && p.watchdog)
        RELAY("-> TRUE, pid %d, watchdog %d\n", p.child.pid, p.watchdog);
    else if (ret)
        RELAY("-> TRUE, pid %d\n", p.child.pid);
    else
        RELAY("-> FALSE, error %u\n", GetLastError());
    return ret;
}
