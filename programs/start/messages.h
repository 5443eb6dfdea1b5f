/* Everything the user sees: the help text, the version and the reports of
 * fatal errors on standard output, and the hints on standard error. None of
 * these functions reads or writes opts. */
#ifndef START_MESSAGES_H
#define START_MESSAGES_H

#include <windows.h>

#include "settings.h"

/* Ids of the string table (start.rc, language 1033). */
#define STRING_USAGE 101    /* the help text, ending in one line break */
#define STRING_EXECFAIL 103 /* the start failure, without a line break at its end */
#define STRING_UNIXFAIL 104 /* a Unix name without a DOS name, without a line break */

/* Writes message to standard output as it stands, adding nothing: UTF-16 to a
 * console, else converted to the OEM code page. An empty message makes no
 * platform call. Returns normally, also when the text is lost (no memory for
 * the conversion, a failed write). */
void output(const WCHAR *message);

/* One line that says what went wrong and what to do, written after the next
 * start failure or Unix-name failure, never after the help text. The first
 * hint of a run is kept; none while err is off on start. Formatted at once, so
 * its arguments need not live on. Returns. */
void set_hint(const char *function, const char *format, ...);
/* The same, with writer making the line when it is due: for a hint whose
 * question costs a look at the file system. It returns whether it wrote one;
 * where it did not, the hint of set_hint is written, if there is one. The
 * first writer of a run is kept. Returns. */
void set_hint_writer(BOOL (*writer)(void));
#define HINT(...)                               \
    do {                                        \
        if (ERR_ON(start))                      \
            set_hint(__func__, __VA_ARGS__);    \
    } while (0)

/* An err line of the channel start now, signed by function: the stage the
 * line speaks for. Nothing while err is off. Returns. */
void err_line(const char *function, const char *format, ...);

/* A name for a hint, as the user typed it: L"..." as debugstr_w has it, with
 * '"', '\\' and the control characters escaped, but under a UTF-8 locale
 * (GetOEMCP) the other characters as they are, in UTF-8. A byte that no UTF-8
 * holds, which the layer carries as U+DC80 to U+DCFF, is \xNN; a character
 * that would turn the text around on a terminal (the bidirectional controls,
 * the line and paragraph separators) is escaped. At most about 300 bytes, then
 * "...". The string lives as long as a rendering of debugstr_w. */
const char *hint_str(const WCHAR *s);

/* s as one word that a Unix shell reads back as s: as it is when it holds
 * nothing the shell would change, else in single quotes. NULL where it holds
 * what hint_str escapes, or is long. Lives as hint_str's result. */
const char *shell_word(const WCHAR *s);

/* What a Unix user calls error ("no such file or directory", as strerror
 * says it in lower case); NULL for an error without such a name. */
const char *error_cause(DWORD error);

/* The help text (STRING_USAGE); exit code 1. */
[[noreturn]] void usage(void);

/* The help text, then an err line of the channel start signed by function,
 * which says what was wrong with the options (where the help alone says
 * nothing of it); exit code 1. */
[[noreturn]] void usage_then(const char *function, const char *format, ...);

/* The help text, asked for as a Unix command is (--help), and after it a line
 * for each option that only a Unix command has (--help, --version), an empty
 * line and where to report bugs; exit code 0. When
 * the table has no such string, an err "LoadString failed, error %ld\n" from
 * print_help, nothing written, and exit code 1. When the text cannot be
 * written (a full disk, a closed standard output), an err "write error: "
 * and the cause as coreutils gives it, and exit code 1. */
[[noreturn]] void print_help(void);

/* "start (Kivo) <version>\n", the project's version, and after it the
 * copyright of LICENSE, the licence and the want of warranty, as GNU programs
 * print them (--version); exit code 0. A write error as print_help's, from
 * print_version. */
[[noreturn]] void print_version(void);

/* String `which` of the table; exit code 1. When the table has no such string,
 * an err "LoadString failed, error %ld\n" from fatal_string, and nothing is
 * written. A text that does not end its line (STRING_UNIXFAIL) gets its line
 * end on a console, where the shell's prompt would follow it on the same line;
 * elsewhere its bytes are the table's. Then the hint, if one is set. */
[[noreturn]] void fatal_string(int which);

/* msg, ": ", the system's text for error_code with filename as its insert %1,
 * and a line break; exit code 1. When the system has no text for the code, an
 * err "FormatMessage failed\n" and the output ends after ": ". Then the hint,
 * if one is set. */
[[noreturn]] void fatal_error(const WCHAR *msg, DWORD error_code, const WCHAR *filename);

/* fatal_error with string `which` of the table as msg (empty, after an err
 * "LoadString failed, error %ld\n" from fatal_string_error, when it is missing).
 * The launcher passes STRING_EXECFAIL: a start failure, or no memory
 * (ERROR_OUTOFMEMORY) for a string it needs. */
[[noreturn]] void fatal_string_error(int which, DWORD error_code, const WCHAR *filename);

#endif
