/* The launcher's own command line: the options, the target and the child's
 * arguments, read into opts. */
#ifndef START_OPTIONS_H
#define START_OPTIONS_H

#include <windows.h>

/* Writes the defaults of opts (sei.cbSize, sei.lpVerb "open", sei.nShow
 * SW_SHOWNORMAL, sei.fMask SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI,
 * creation_flags CREATE_NEW_CONSOLE, cp_inherit FALSE; title, machine and the
 * rest keep what they held), then applies the options of argv[1] onwards in
 * order, as the table options.def lists them, up to the target: the first
 * argument that is not an option, or the one that /unix, /exec or /progIDOpen
 * names; "cmd.exe" when none is left. The arguments after the target are
 * joined into opts.sei.lpParameters (build_command_line), and the target is
 * resolved into opts.sei.lpFile (resolve_target). argv is closed by a NULL
 * entry at argv[argc]; opts keeps pointers into it.
 *
 * Returns once opts is complete. Never returns on /?, on an unknown option
 * (after an err "Unknown option '%s'\n"), on /d, /node, /affinity, /machine,
 * /unix or /progIDOpen without its argument (after an err), on /machine with
 * another name than x86, amd64, arm or arm64, or on /progIDOpen without a
 * target: usage(), the help text and exit code 1. Nor where no memory is left
 * for the title or the parameters: fatal_string_error(STRING_EXECFAIL,
 * ERROR_OUTOFMEMORY, ...). /i, ignored, leaves a trace "/i is ignored\n" (for
 * any argument that begins with /i); /node and /affinity keep their arguments
 * in opts, unread, for the start that applies them (placement.h). An argument
 * that /d or /i took by its first two characters and that reads as a Unix path
 * leaves a hint for a failed start (messages.h). Target resolution may end the
 * process as well (resolve.h). */
void parse_command_line(int argc, WCHAR *argv[]);

/* The title in a quoted argument: arg after its first character, every double
 * quote left out. A new string. Reads and writes nothing of opts. Never
 * returns without memory: fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, arg). */
WCHAR *parse_title(const WCHAR *arg);

/* Whether arg is the option opt, as a whole and with letter case ignored. */
BOOL is_option(const WCHAR *arg, const WCHAR *opt);

/* Whether argv[*pos] is the option opt (is_option); if so, *pos steps to the
 * option's argument and the result is TRUE. Never returns FALSE after a match:
 * when no argument follows (argv[*pos + 1] is the closing NULL entry), an err
 * "missing argument for %s\n" with opt as spelled here, then usage(), exit code 1. */
BOOL is_option_with_arg(WCHAR *argv[], int *pos, const WCHAR *opt);

#endif
