/* The stop of start_faults, whose launcher calls CreateProcessW under this
 * name (tests/CMakeLists.txt):
 *   KIVO_FAULT_STOP_AFTER_CREATE=1  start stops itself (SIGSTOP) as soon as
 *                                   CreateProcessW has returned, before its
 *                                   job calls: a test can end it in that
 *                                   moment, which is too short to hit by time.
 * The layer's CreateProcessW does the work either way. */
#include <signal.h>
#include <stdlib.h>

#include <windows.h>

extern "C" BOOL WINAPI kivo_fault_CreateProcessW(LPCWSTR application, LPWSTR command_line,
                                                 LPSECURITY_ATTRIBUTES process_attributes,
                                                 LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit,
                                                 DWORD flags, LPVOID environment, LPCWSTR directory,
                                                 LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information)
{
    BOOL ok = CreateProcessW(application, command_line, process_attributes, thread_attributes, inherit, flags,
                             environment, directory, startup, information);
    if (ok && getenv("KIVO_FAULT_STOP_AFTER_CREATE"))
        raise(SIGSTOP);
    return ok;
}
