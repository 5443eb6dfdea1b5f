/* Waiting for processes and reading their exit codes. */
#include "base/error.h"
#include "internal/process_object.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

using namespace kivo;

/* Process and thread handles: the platform says when the child has ended,
 * then its status is collected so that no zombie stays. Other objects are not
 * waitable here. */
extern "C" DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    RELAY("(%p, %u)\n", hHandle, dwMilliseconds);
    process_state *p = process_state_from_handle(hHandle);
    if (!p) {
        RELAY("-> WAIT_FAILED, error %u\n", GetLastError());
        return WAIT_FAILED;
    }
    /* A child not yet in a job runs on its own from now: a signal that ends us
     * leaves no child outside its job unwatched. A failed exec has ended it. */
    settle_process(*p, held_fate::outlives_us);
    if (dwMilliseconds == INFINITE) {
        if (!reap_at_end(*p)) { /* ended, yet its status cannot be read */
            set_error_from_errno();
            RELAY("-> WAIT_FAILED, error %u\n", GetLastError());
            return WAIT_FAILED;
        }
    } else if (!reap_process(*p)) {
        if (!wait_process_end(*p, dwMilliseconds)) {
            RELAY("-> WAIT_TIMEOUT\n");
            return WAIT_TIMEOUT;
        }
        if (!reap_process(*p)) { /* ended, yet its status cannot be read */
            set_error_from_errno();
            RELAY("-> WAIT_FAILED, error %u\n", GetLastError());
            return WAIT_FAILED;
        }
    }
    RELAY("-> WAIT_OBJECT_0\n");
    return WAIT_OBJECT_0;
}

/* STILL_ACTIVE while running; the exit status, or 128 + N after signal N. */
extern "C" BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode)
{
    RELAY("(%p, %p)\n", hProcess, lpExitCode);
    process_state *p = process_state_from_handle(hProcess);
    if (!p)
        return FALSE;
    if (!lpExitCode) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    settle_process(*p, held_fate::outlives_us);
    reap_process(*p);
    *lpExitCode = p->exit_code;
    exit_code_given(*p);
    RELAY("-> TRUE, exit code %u\n", p->exit_code);
    return TRUE;
}

/* The pid: of the child, or of the program a host runs, or of a group's first member. */
extern "C" DWORD WINAPI GetProcessId(HANDLE Process)
{
    process_state *p = process_state_from_handle(Process);
    DWORD pid = p ? (DWORD)p->child.pid : 0;
    RELAY("(%p) -> %u\n", Process, pid);
    return pid;
}
