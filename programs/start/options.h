/* The launcher's own command line: the options, the target and the child's
 * arguments, read into opts. */
#ifndef START_OPTIONS_H
#define START_OPTIONS_H

#include <windows.h>

/* Fills opts: its defaults, then the options of argv[1] onwards in the order
 * of options.def up to the target ("cmd.exe" when none is left), the child's
 * arguments joined after it, and the target resolved (resolve.h). argv is
 * closed by a NULL entry at argv[argc]; opts keeps pointers into it. Returns
 * once opts is complete; never on /?, --help, --version or an option error
 * (the help text, exit code 1, after an err where the option has one), nor
 * without memory (fatal_string_error, ERROR_OUTOFMEMORY), nor where the
 * resolution ends the process. */
void parse_command_line(int argc, WCHAR *argv[]);

/* The title in a quoted argument: arg after its first character, every double
 * quote left out, as a new string. Never returns without memory:
 * fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, arg). */
WCHAR *parse_title(const WCHAR *arg);

/* Whether arg is the option opt, as a whole and with letter case ignored. */
BOOL is_option(const WCHAR *arg, const WCHAR *opt);

/* Whether argv[*pos] is the option opt (is_option); if so, *pos steps to the
 * option's argument and the result is TRUE. Never returns FALSE after a match:
 * without an argument, an err "missing argument for %s\n", then usage(). */
BOOL is_option_with_arg(WCHAR *argv[], int *pos, const WCHAR *opt);

/* The argument after the target when it is an option of start (a row of the
 * option table other than the title and the target would take it), as typed;
 * NULL when there is none. Asked after a failed start, never before
 * parse_command_line. */
const WCHAR *option_after_target(void);

#endif
