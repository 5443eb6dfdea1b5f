/* The child's command line: the arguments after the target joined into the
 * one string a Windows process receives. */
#ifndef START_CMDLINE_H
#define START_CMDLINE_H

#include <windows.h>

/* Joins wargv (closed by a NULL entry) with single spaces, each argument quoted
 * so that the child's runtime splits the string back into exactly wargv: an
 * empty argument, or one with a space or a tab, is enclosed in double quotes;
 * a double quote gets a backslash, and the backslashes before it are doubled;
 * inside the quotes, trailing backslashes are doubled. Returns a new string
 * (empty for an empty vector), or NULL when there is no memory. Reads and
 * writes nothing of opts and never ends the process. */
WCHAR *build_command_line(WCHAR **wargv);

#endif
