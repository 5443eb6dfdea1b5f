/* Process and thread objects of kernel32. A process is one of three kinds:
 * a child of this process, followed as the platform can (where it can, so
 * that waiting and killing never hit a reused pid); a program run by a host
 * of ours, whose status arrives over the host's channel (internal/hosted.h);
 * or a group of processes that one handle stands for. reap_process and
 * wait_process_end are the only places that read a status. */
#ifndef KIVO_INTERNAL_PROCESS_OBJECT_H
#define KIVO_INTERNAL_PROCESS_OBJECT_H

#include <memory>
#include <sys/types.h>
#include <vector>

#include "base/platform/platform.h"
#include "internal/handles.h"
#include "internal/spawn.h"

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
    held_exec held;               /* a child of ours: its exec waits for the verdict; held.dies_with_us after */
    bool host_verdict_due = false; /* hosted: its host holds the program until we give the verdict */
    bool in_signal_window = false; /* created, not yet in a job, waited for or closed */
    int ended_by = 0;             /* a child of ours: the signal that ended it, once reaped */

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

/* Waits as long as the process runs, then collects it: reap_process once it
 * has ended. False when its status cannot be read (errno set). */
bool reap_at_end(process_state &p);

/* A child of ours started by spawn_process with its exec held (req.hold):
 * its process handle, and its thread handle where thread is given. It waits
 * for its verdict (settle_process), which ExitProcess gives every one still
 * waiting; meanwhile the ending signals wait (its signal window), and it
 * starts with the caller's own mask. NULL with the last error (a child that
 * has no handle to be seen by is killed). */
HANDLE start_held_child(const spawn_request &req, HANDLE *thread, pid_t *pid);

/* The verdict on a child created held, given once, at its job, its wait or
 * its end: it executes its program, dying with us (where the platform tied
 * it) or outliving us, and the exec's answer is awaited: false with the last
 * error when it failed after all (the process has ended then, with 127, and
 * an err line has said why). Ends its signal window; nothing more for the
 * other kinds, or a second time. */
bool settle_process(process_state &p, held_fate fate);

/* A process created held whose verdict has not come ends without having run
 * anything (a child of ours, a host's program; each member of a group) and is
 * collected: for what is started together, when one of them cannot be. What
 * has had its verdict is left alone. The handle stays to be closed. */
void end_unrun(process_state &p);

/* Before this process ends or executes another program: every child still
 * waiting for its verdict outlives us, left behind (held_fate). False when an
 * exec failed then. */
bool let_all_processes_go();

/* How the last process whose exit code GetExitCodeProcess gave ended, where
 * that code is the one given here: by a signal (128 + it), or with 127 because
 * its exec failed after all. */
struct code_origin {
    int signal = 0;
    bool failed_exec = false;
};
code_origin origin_of_exit_code(DWORD code);

/* GetExitCodeProcess's code of a process, remembered for origin_of_exit_code. */
void exit_code_given(const process_state &p);

/* A process handle for the program a host started with the given pid (its
 * host_started record already read, internal/hosted.h); it owns the channel
 * from then on and closes it with the last handle. The host holds the program
 * until its verdict, as we hold a child of ours (settle_process). NULL with
 * the last error. */
HANDLE hosted_process_handle(int channel, pid_t pid);

/* One process handle that stands for several processes (the instances an
 * application was started in, one per document): it ends when all of them
 * have, its exit code is the first non-zero one in the order given (or 0), and
 * a job it joins takes every one of them. The members' own handles may be
 * closed afterwards. NULL with the last error (ERROR_INVALID_HANDLE when one
 * is no process handle). */
HANDLE process_group_handle(const std::vector<HANDLE> &members);

} // namespace kivo

#endif
