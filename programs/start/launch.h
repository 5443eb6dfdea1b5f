/* Starting the target that opts describes, and the launcher's exit. Called by
 * wmain once parse_command_line has filled opts. */
#ifndef START_LAUNCH_H
#define START_LAUNCH_H

#include <windows.h>

/* The direct route, for a target the platform recognises as an executable:
 * CreateProcessW with every option of opts, the process stored in
 * opts.sei.hProcess. Never returns when it cannot be created:
 * fatal_string_error(STRING_EXECFAIL, the last error, opts.sei.lpFile). */
void create_process_directly(void);

/* The shell route, for any other target: ShellExecuteExW with opts.sei, then
 * with each non-empty item of PATHEXT appended to the name, until one
 * succeeds. Never returns when every request fails: fatal_string_error(
 * STRING_EXECFAIL, the last error, the name as it was before the retry). */
void shell_execute_with_retry(void);

/* After /unix (or a target of /progIDOpen that begins with '/'), the
 * arguments that follow the target, closed by a NULL entry; NULL otherwise.
 * Set by parse_command_line. On the shell route, for a target that is a file
 * or a URL (not a bare name found nowhere, which the shell may take for a
 * program along the Unix PATH), each of them is a Unix name,
 * a relative one in the current directory, whatever its characters: the
 * shell's request gets their DOS names (unix_document_name) as its
 * parameters, a URL that names no file stays one, and a name that opens no
 * file ends the launcher as the target's would. The direct route never reads
 * it: a program gets its arguments as they were given (opts.sei.lpParameters). */
extern WCHAR **unix_further_documents;

/* Exit code 0 at once, unless SEE_MASK_NOCLOSEPROCESS asks for a wait and the
 * start gave a process: then it joins a job that ends it with the launcher,
 * is waited for, and its exit code is the launcher's. Ctrl+C is ignored
 * while it waits. */
[[noreturn]] void done(void);

#endif
