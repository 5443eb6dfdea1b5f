/* Starting the target that opts describes, and the launcher's exit. Called by
 * wmain once parse_command_line has filled opts. */
#ifndef START_LAUNCH_H
#define START_LAUNCH_H

#include <windows.h>

/* The direct route, for a target the platform recognises as an executable:
 * CreateProcessW on opts.sei.lpFile with the command line "\"lpFile\" lpParameters",
 * opts.creation_flags, opts.cp_inherit, opts.sei.lpDirectory, and a start-up
 * record with opts.sei.nShow and opts.title; when opts.machine is set, an
 * attribute list that forces that machine, and EXTENDED_STARTUPINFO_PRESENT
 * added to opts.creation_flags. Stores the process in opts.sei.hProcess and
 * returns. Never returns when the process cannot be created: fatal_string_error(
 * STRING_EXECFAIL, the last error, opts.sei.lpFile), exit code 1. */
void create_process_directly(void);

/* The shell route, for any other target: ShellExecuteExW with opts.sei; when
 * it fails, again with each non-empty item of PATHEXT appended to the name, as
 * written, left to right, opts.sei.lpFile pointing at each candidate. Returns
 * after the first success, with opts.sei.hProcess as the shell filled it.
 * Never returns when every request fails: fatal_string_error(STRING_EXECFAIL,
 * the last error, the name as it was before the retry), exit code 1; nor
 * without memory for the retry (ERROR_OUTOFMEMORY). */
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

/* The common tail; never returns. Without SEE_MASK_NOCLOSEPROCESS in
 * opts.sei.fMask, or when the shell gave no process: exit code 0 at once.
 * Otherwise Ctrl+C is ignored from here on, opts.sei.hProcess is put in a job
 * that ends it when the launcher ends, and the launcher waits for it and exits
 * with its exit code. */
[[noreturn]] void done(void);

#endif
