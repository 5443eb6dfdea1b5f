/* The launcher: its settings record and the functions of its stages, shared by
 * its source files and callable from the tests. */
#ifndef START_START_H
#define START_START_H

#include <windows.h>
#include <shellapi.h>

#include "kivo/debug.h"
#include "kivo/wstr.h"

/* String-table ids (start.rc). */
#define STRING_USAGE 101
#define STRING_EXECFAIL 103
#define STRING_UNIXFAIL 104

/* Missing from older Windows headers: attribute 25, an input attribute. */
#ifndef PROC_THREAD_ATTRIBUTE_MACHINE_TYPE
#define PROC_THREAD_ATTRIBUTE_MACHINE_TYPE 0x00020019
#endif

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

/* The one settings record of the launcher. */
struct launcher_options {
    SHELLEXECUTEINFOW sei;
    WCHAR *title;
    DWORD creation_flags;
    USHORT machine;
    BOOL cp_inherit;
};
extern struct launcher_options opts;

KIVO_DECLARE_DEBUG_CHANNEL(start);
KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

/* Entry point and options. */
int wmain(int argc, WCHAR *argv[]);
void parse_command_line(int argc, WCHAR *argv[]);
WCHAR *parse_title(const WCHAR *arg);
BOOL is_option(const WCHAR *arg, const WCHAR *opt);
BOOL is_option_with_arg(WCHAR *argv[], int *pos, const WCHAR *opt);

/* Console output and fatal messages. */
void output(const WCHAR *message);
[[noreturn]] void usage(void);
[[noreturn]] void fatal_string(int which);
[[noreturn]] void fatal_error(const WCHAR *msg, DWORD error_code, const WCHAR *filename);
[[noreturn]] void fatal_string_error(int which, DWORD error_code, const WCHAR *filename);

/* The child's command line. */
WCHAR *build_command_line(WCHAR **wargv);

/* Target resolution. */
void resolve_target(const WCHAR *file, BOOL unix_mode, BOOL progid_open);
WCHAR *get_dos_filename(const WCHAR *unix_file);
WCHAR *get_parent_dir(const WCHAR *path);
BOOL search_path(const WCHAR *firstParam, WCHAR **full_path);

/* Process creation and waiting. */
void create_process_directly(void);
void shell_execute_with_retry(void);
[[noreturn]] void done(void);

#endif
