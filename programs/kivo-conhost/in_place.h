/* The program in the host's place: the terminal's own child, as when the
 * terminal runs it itself (in_place.cpp). */
#ifndef KIVO_CONHOST_IN_PLACE_H
#define KIVO_CONHOST_IN_PLACE_H

#include <sys/wait.h>

#include <windows.h>

#include "request.h"

namespace kivo::conhost {

/* A wait status as the layer gets it: the exit code, or 128 + N after signal N. */
inline DWORD exit_code_of(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

/* Whether the program can take our place: we lead the window's session (the
 * terminal's own child), and the system tells the end of a process that is
 * not our child. */
bool can_run_in_place();

/* Executes the program in this process, after the verdict, once a reporter
 * of ours outside the window's session has taken over the channel: it says the
 * pid (ours), the exec's answer and, at the end, the exit status, and carries
 * out kill-on-close. Never returns: the program runs, or this process ends
 * (1 when the program could not be started or the layer went before the
 * verdict; 129 when the window was closed meanwhile). window_closed says
 * whether the window's hang-up or a terminal's SIGTERM has come. */
[[noreturn]] void run_in_place(int channel, const program_request &request, char *const *argv, char *const *envp,
                               bool (*window_closed)());

} // namespace kivo::conhost

#endif
