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
 * opens no file and looks like a URL. Any other is searched for
 * (search_path); a bare name it does not find, and the shell would not open
 * where it stands, is looked for as a Linux program along PATH alone (without
 * /progIDOpen). opts.sei.lpFile becomes the path found, else file itself.
 * Ends the process as the two functions below do, or without memory. */
void resolve_target(const WCHAR *file, BOOL unix_mode, BOOL progid_open);

/* A document named after a Unix name (launch.h): its DOS name
 * (get_dos_filename), a relative one in the current directory, whatever its
 * characters; name itself when it opens no file and looks like a URL. Ends
 * the process as get_dos_filename does for a name that opens no file. */
WCHAR *unix_document_name(WCHAR *name);

/* The DOS name of a Unix name (absolute, or relative to the current
 * directory), as a new string: "D:\dir\a.exe" for a file on a drive, any
 * other form as the platform gives it. Never returns when the name opens no
 * file or has no DOS name (fatal_string(STRING_UNIXFAIL), after a hint), nor
 * without memory (fatal_string_error, ERROR_OUTOFMEMORY). */
WCHAR *get_dos_filename(const WCHAR *unix_file);

/* Everything before the last backslash of path ("D:\dir\a.exe" -> "D:\dir",
 * no backslash -> ""), the root of a drive with it ("D:\a.exe" -> "D:\"), as a
 * new string. Never returns without memory (fatal_string_error,
 * ERROR_OUTOFMEMORY). */
WCHAR *get_parent_dir(const WCHAR *path);

/* Looks for firstParam as the command interpreter looks for a program: in
 * the directory it names, or else in the current directory (unless
 * NeedCurrentDirectoryForExePathW says no) and along PATH, under its own name
 * when it has an extension, then with those of PATHEXT. TRUE with the first
 * file that exists stored through full_path as a new string; FALSE, with
 * nothing stored, when none does. Traces "Searching in '%s' for '%s'\n".
 * Never returns without memory (fatal_string_error, ERROR_OUTOFMEMORY). */
BOOL search_path(const WCHAR *firstParam, WCHAR **full_path);

/* After a start of name that failed with error, on the direct route or the
 * shell's: the hint that says why (set_hint), where one can be told. The
 * working directory that cannot be entered; a file that this user may not
 * reach, read or execute; for a name the search did not find, what was
 * looked for and where, or why it was not: an empty name or one before an
 * option of start (a title whose quotes the Unix shell took), an option typed
 * the Unix way, a Windows name without its backslashes, a name too long, a
 * drive that is not mapped. */
void hint_failed_start(const WCHAR *name, DWORD error, BOOL direct);

#endif
