/* The tracing fault of start_faults, whose layer calls ptrace under this
 * name (tests/CMakeLists.txt):
 *   KIVO_FAULT_NO_TRACE=1  PTRACE_SEIZE fails with EPERM, as where a child
 *                          cannot be traced (Yama, seccomp, a child traced
 *                          already): kill-on-close falls back on the watchdog.
 * Every other request goes to the system's ptrace. */
#include <errno.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/types.h>

extern "C" long kivo_fault_ptrace(int request, pid_t pid, void *addr, void *data)
{
    static const bool refuse = getenv("KIVO_FAULT_NO_TRACE") != nullptr;
    if (request == PTRACE_SEIZE && refuse) {
        errno = EPERM;
        return -1;
    }
    return ptrace((enum __ptrace_request)request, pid, addr, data);
}
