/* Process and thread objects of kernel32. A process is one of three kinds:
 * a child of this process, followed as the platform can (on Linux by a pidfd,
 * so that waiting and killing never hit a reused pid); a program run by a host
 * of ours, whose status arrives over the host's channel (internal/hosted.h);
 * or a group of processes that one handle stands for. reap_process and
 * wait_process_end are the only places that read a status. */
#ifndef KIVO_KERNEL32_PROCESS_OBJECT_H
#define KIVO_KERNEL32_PROCESS_OBJECT_H

#include <memory>
#include <signal.h>
#include <sys/types.h>
#include <vector>

#include "internal/handles.h"
#include "platform/platform.h"

namespace kivo {

struct job_object;

/* What the process and thread handles of one process share. */
struct process_state {
    ~process_state();
    platform::child_ref child;    /* a child: as followed; hosted: only child.pid, the program's */
    int host = -1;                /* hosted: the channel to its host; -1 for the other kinds */
    std::vector<std::shared_ptr<process_state>> members; /* a group: what it stands for, in order */
    bool reaped = false;          /* exit_code is final */
    DWORD exit_code = STILL_ACTIVE;
    const job_object *job = nullptr; /* the job it was assigned to, identity only */
    pid_t watchdog = 0;           /* the job's watchdog for it, while one runs */
    bool in_signal_window = false; /* created, not yet in a job, waited for or closed */

    bool is_hosted() const { return host >= 0; }
    bool is_group() const { return !members.empty(); }
};

struct process_object : object {
    explicit process_object(std::shared_ptr<process_state> s) : object(object_kind::process), state(std::move(s)) {}
    std::shared_ptr<process_state> state;
};

/* The main thread: waiting on it waits for the process. */
struct thread_object : object {
    explicit thread_object(std::shared_ptr<process_state> s) : object(object_kind::thread), state(std::move(s)) {}
    std::shared_ptr<process_state> state;
};

/* The state behind a process or thread handle; NULL with ERROR_INVALID_HANDLE. */
process_state *process_state_from_handle(HANDLE h);

/* A process handle for a child that state follows. NULL with the last error. */
HANDLE new_process_handle(const std::shared_ptr<process_state> &state);

/* Collects the exit status if the process has ended, without waiting.
 * Returns true once it has ended; the state is then reaped. */
bool reap_process(process_state &p);

/* Whether the process has ended, without collecting it; waits up to timeout
 * milliseconds (INFINITE: for ever). */
bool wait_process_end(process_state &p, DWORD timeout);

/* Forks the watchdog of a kill-on-close job for p: it kills p when every copy
 * of the write end of the job's pipe is gone (job closed, or we died). */
bool start_watchdog(int job_pipe_read, process_state &p);

/* Ends and collects p's watchdog. kill_it: at once (p has ended, or the job
 * stopped caring); otherwise it is given time to do its kill (the job closed). */
void stop_watchdog(process_state &p, bool kill_it);

/* The ending signals (SIGTERM, SIGHUP, SIGINT) are held while a child is
 * between its creation and its job (signal_window.cpp). enter_signal_window
 * opens a window for a child about to be created. callers_signal_mask is the
 * mask every program we start begins with: the caller's own, without what the
 * windows hold. A window entered for a child that was not created is closed
 * with close_signal_window; leave_signal_window ends p's; end_signal_windows
 * ends all (the process exits). The held signals arrive when none is open. */
void enter_signal_window();
void callers_signal_mask(sigset_t &mask);
void close_signal_window();
void leave_signal_window(process_state &p);
void end_signal_windows();

} // namespace kivo

#endif
