/* Target resolution: the name the options left becomes opts.sei.lpFile, the
 * file that the launch starts or hands to the shell. */
#ifndef START_RESOLVE_H
#define START_RESOLVE_H

#include <windows.h>

/* The last step of parse_command_line. When unix_mode or progid_open is set
 * and file begins with '/', file is a Unix name: opts.sei.lpFile becomes its
 * DOS name (get_dos_filename), opts.sei.lpDirectory its directory unless
 * already set, and SEE_MASK_FLAG_NO_UI leaves opts.sei.fMask. So is a
 * relative file after /unix that the search would misread (one with '\\',
 * '"', '*', '?', ':', '|', '<' or '>'), in the current directory, unless it
 * opens no file and looks like a URL. Otherwise file is searched for
 * (search_path), and opts.sei.lpFile becomes the path found or, when nothing
 * is found, file itself. Ends the process as the two functions below do. */
void resolve_target(const WCHAR *file, BOOL unix_mode, BOOL progid_open);

/* A document named after a Unix name (launch.h): its DOS name
 * (get_dos_filename), a relative one in the current directory, whatever its
 * characters; name itself when it opens no file and looks like a URL. Ends
 * the process as get_dos_filename does for a name that opens no file. */
WCHAR *unix_document_name(WCHAR *name);

/* The DOS name of a Unix name (absolute, or relative to the current
 * directory), from the file it opens through the platform's \\?\unix
 * prefix: "D:\dir\a.exe" for a file on a drive (the platform's leading
 * \\?\ dropped), any other form as the platform gives it. A new
 * string. Reads and writes nothing of opts. Never returns when the name opens
 * no file or the platform gives the file no DOS name: fatal_string(
 * STRING_UNIXFAIL), exit code 1; nor without memory: fatal_string_error(
 * STRING_EXECFAIL, ERROR_OUTOFMEMORY, unix_file). */
WCHAR *get_dos_filename(const WCHAR *unix_file);

/* Everything before the last backslash of path ("D:\dir\a.exe" -> "D:\dir",
 * no backslash -> ""), but the root of a drive keeps it ("D:\a.exe" -> "D:\"),
 * as a new string. Reads and writes
 * nothing of opts. Never returns without memory: fatal_string_error(
 * STRING_EXECFAIL, ERROR_OUTOFMEMORY, path). */
WCHAR *get_parent_dir(const WCHAR *path);

/* Looks for firstParam the way the command interpreter looks for a program. A
 * name with a path ('/', '\\' or ':') is looked for in its own directory; a
 * bare name in the current directory (unless NeedCurrentDirectoryForExePathW
 * says no), then along PATH, read whole (a bare name of 260 characters or
 * more is not looked for). In each directory: the name itself
 * when it has an extension, then, only when the wildcard name.* matches
 * something, the name with each PATHEXT extension (default .bat;.com;.cmd;.exe)
 * in turn. The first that exists is stored through full_path as a new string,
 * and the result is TRUE; FALSE, with nothing stored, when none exists. Emits a
 * trace "Searching in '%s' for '%s'\n" before the first probe. Reads and writes
 * nothing of opts. Never returns without memory for the copy: fatal_string_error(
 * STRING_EXECFAIL, ERROR_OUTOFMEMORY, firstParam). */
BOOL search_path(const WCHAR *firstParam, WCHAR **full_path);

/* The hint of a start that failed with error for the target name: when the
 * search had found nothing by that name and the error says not found, what was
 * looked for and where (set_hint): a name that begins with '-' is an option of
 * a Unix command, a drive and a name without a backslash is a Windows name a
 * Unix shell has taken the backslashes from, any other was looked for in the
 * current directory (unless the user opted out) and along PATH, or in the
 * directory it names, with the PATHEXT extensions, and then as a document. */
void hint_unfound_target(const WCHAR *name, DWORD error);

#endif
