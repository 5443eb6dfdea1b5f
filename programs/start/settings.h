/* The launcher's one settings record and its debug channel "start": the leaf
 * that every stage includes. */
#ifndef START_SETTINGS_H
#define START_SETTINGS_H

#include <windows.h>
#include <shellapi.h>

#include "kivo/debug.h"

/* Zero at process start; parse_command_line writes the defaults, the options
 * and the target, and the launch reads it. Every string it points to lives
 * until the process ends. */
struct launcher_options {
    /* The shell-execute request. The direct route takes its file, parameters,
     * directory and show state from it too, and both routes wait on hProcess
     * when fMask holds SEE_MASK_NOCLOSEPROCESS. */
    SHELLEXECUTEINFOW sei;
    /* The title of the child's console; NULL when none was given. */
    WCHAR *title;
    /* CreateProcessW's creation flags. */
    DWORD creation_flags;
    /* The IMAGE_FILE_MACHINE_ value of /machine; 0 for none. */
    USHORT machine;
    /* CreateProcessW's bInheritHandles. */
    BOOL cp_inherit;
    /* The arguments of /affinity and /node as typed, NULL when not given:
     * the start reads them (placement.h). */
    const WCHAR *affinity;
    const WCHAR *node;
};
extern struct launcher_options opts;

/* The channel of every diagnostic of the launcher. What the user sees on
 * standard output, and the exit code, never depend on it. */
KIVO_DECLARE_DEBUG_CHANNEL(start);

#endif
