/* The priority class of /low, /high and the rest: the one the program is to
 * run in, and the line that says so where it runs lower. */
#ifndef START_PRIORITY_H
#define START_PRIORITY_H

#include <windows.h>

/* The class of opts.creation_flags, the lowest where several are given; 0 for none. */
DWORD asked_priority_class(void);

/* Where process runs in a lower class than asked: one err line that says at
 * which nice value it runs, and what asked would take. Nothing when asked is 0. */
void say_priority_shortfall(HANDLE process, DWORD asked);

/* The shell route: the launcher takes class asked itself, as far as it may,
 * which what the shell starts inherits. Never returns when the system refuses:
 * fatal_string_error(STRING_EXECFAIL, the last error, opts.sei.lpFile). */
void take_priority_class(DWORD asked);

#endif
