/* The launcher's one settings record and its debug channel "start": the leaf
 * that every stage includes. */
#ifndef START_SETTINGS_H
#define START_SETTINGS_H

#include <windows.h>
#include <shellapi.h>

#include "kivo/debug.h"

/* Zero at process start; parse_command_line writes the defaults, the options
 * and the target, and the launch reads it. Every string it points to lives
 * until the process ends and is never freed. */
struct launcher_options {
    /* The shell-execute request, which also carries what the direct route
     * shares with it:
     *   cbSize, lpVerb   written once by the defaults ("open").
     *   fMask            SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI by default; /w and /wait
     *                    add SEE_MASK_NOCLOSEPROCESS (the launcher waits), /progIDOpen
     *                    SEE_MASK_CLASSNAME, /exec replaces it; a Unix name clears
     *                    SEE_MASK_FLAG_NO_UI. The direct route reads only
     *                    SEE_MASK_NOCLOSEPROCESS.
     *   nShow            SW_SHOWNORMAL, or what /min and /max set; both routes.
     *   lpDirectory      /d, else NULL (the launcher's own), or the directory of a
     *                    translated Unix name; both routes.
     *   lpClass          the progID of /progIDOpen; the shell route only.
     *   lpParameters     the child's arguments joined into one string.
     *   lpFile           the resolved target; the PATHEXT retry points it at each candidate.
     *   hProcess         the started process: stored by the direct route, filled by
     *                    the shell; waited on when SEE_MASK_NOCLOSEPROCESS is set.
     * Directory, class and target point into the argument vector, not at copies. */
    SHELLEXECUTEINFOW sei;
    /* The console title of the child (direct route), from the first quoted
     * argument before the target; NULL when none was given. */
    WCHAR *title;
    /* CreateProcessW's creation flags: CREATE_NEW_CONSOLE by default, cleared by
     * /b; the priority options, /separate and /shared add theirs; /exec sets 0;
     * the direct route adds EXTENDED_STARTUPINFO_PRESENT when machine is set. */
    DWORD creation_flags;
    /* The IMAGE_FILE_MACHINE_ value of /machine; 0 for none. Direct route only. */
    USHORT machine;
    /* CreateProcessW's bInheritHandles: FALSE, TRUE after /exec. */
    BOOL cp_inherit;
    /* The arguments of /affinity (a hexadecimal mask of CPUs) and /node (a
     * NUMA node number) as typed, NULL when not given: read where the program
     * is started (placement.h), since only a start can apply them. */
    const WCHAR *affinity;
    const WCHAR *node;
};
extern struct launcher_options opts;

/* The channel of every diagnostic of the launcher: err for bad options, texts
 * that cannot be loaded and the hints after a failure (messages.h), trace for
 * ignored options, the path search and where a program is placed. What the
 * user sees on standard output, and the exit code, never depend on it. */
KIVO_DECLARE_DEBUG_CHANNEL(start);

#endif
