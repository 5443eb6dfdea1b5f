/* What a process does last: calls registered to run in ExitProcess before
 * anything else, so that a failure's reason can be said after the caller's
 * own report of it (start writes its text, then exits). */
#ifndef KIVO_INTERNAL_PROCESS_EXIT_H
#define KIVO_INTERNAL_PROCESS_EXIT_H

#include <windows.h>

namespace kivo {

/* fn runs in ExitProcess with the exit code, once; registering it again is
 * a no-op. False when the few places are taken. */
bool call_at_exit(void (*fn)(UINT code));

/* The registered calls, in the order they came (ExitProcess). */
void run_exit_calls(UINT code);

} // namespace kivo

#endif
