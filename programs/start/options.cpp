/* The option loop: each argument against the rows of options.def in order, up
 * to the target. */
#include <stdlib.h>
#include <wchar.h>

#include "cmdline.h"
#include "kivo/wstr.h"
#include "launch.h"
#include "messages.h"
#include "options.h"
#include "resolve.h"
#include "settings.h"

KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

BOOL is_option(const WCHAR *arg, const WCHAR *opt)
{
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg, -1, opt, -1) == CSTR_EQUAL;
}

BOOL is_option_with_arg(WCHAR *argv[], int *pos, const WCHAR *opt)
{
    if (!is_option(argv[*pos], opt))
        return FALSE;
    (*pos)++;
    if (argv[*pos])
        return TRUE;
    ERR("missing argument for %s\n", debugstr_w(opt));
    usage();
}

WCHAR *parse_title(const WCHAR *arg)
{
    /* The leading quote is always dropped, so wcslen(arg) units hold the copy. */
    WCHAR *title = static_cast<WCHAR *>(malloc(wcslen(arg) * sizeof(WCHAR)));
    WCHAR *p = title;

    if (!title)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, arg);
    for (arg++; *arg; arg++)
        if (*arg != '"')
            *p++ = *arg;
    *p = 0;
    return title;
}

/* Whether arg names an existing file or directory by its Unix name: what a
 * shell's ~, $PWD and tab completion give, which is an option without /unix.
 * Never on Windows, where the platform has no such names. */
static BOOL is_unix_path(const WCHAR *arg)
{
    static const WCHAR unix_prefix[] = WSTR("\\\\?\\unix");
    WCHAR *path = static_cast<WCHAR *>(malloc((wcslen(unix_prefix) + wcslen(arg) + 1) * sizeof(WCHAR)));
    BOOL exists;

    if (!path)
        return FALSE; /* only a hint is lost */
    wcscpy(path, unix_prefix);
    wcscat(path, arg);
    exists = GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES;
    free(path);
    return exists;
}

/* Whether arg reads as a path rather than an option: a slash or a dot after its first
 * character. No option holds either. */
static BOOL looks_like_a_path(const WCHAR *arg)
{
    return wcspbrk(arg + 1, WSTR("/.")) != NULL;
}

/* A Unix path the prefix rule of /d or /i took: the argument as typed, and the option. */
static const WCHAR *prefix_taken;
static const char *prefix_option;

/* The hint for it, asked when a start has failed: what to type instead.
 * Whether it said anything. */
static BOOL write_prefix_hint(void)
{
    const char *arg = hint_str(prefix_taken);

    if (is_unix_path(prefix_taken))
        err_line("parse_command_line", "%s is an existing Unix path: put /unix before it\n", arg);
    else if (looks_like_a_path(prefix_taken))
        err_line("parse_command_line", "%s is taken for %s: a Unix path goes after /unix (and this one names no file)\n",
                 arg, prefix_option);
    else
        return FALSE;
    return TRUE;
}

/* /d and /i match any argument that begins with their letter: /dev/null is /d
 * with the directory ev/null, /install.log is /i. Should the start fail, the
 * hint says so (after the failure's own text). Only the first such argument. */
static void note_prefix_match(const WCHAR *arg, const char *option)
{
    if (prefix_taken || !arg[2])
        return;
    prefix_taken = arg;
    prefix_option = option;
    set_hint_writer(write_prefix_hint);
}

static BOOL is_prefix_option(const WCHAR *arg, WCHAR letter)
{
    return arg[0] == '/' && (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

/* The names /machine takes, in the order they are tried. */
static const struct {
    const WCHAR *name;
    USHORT machine;
} machines[] = {
#define MACHINE(name, value) {WSTR(name), value},
#include "options.def"
};

/* What a Linux user calls the machines of /machine: the names of uname -m,
 * of the Debian architectures and of the compilers. */
static const struct {
    const WCHAR *alias;
    const char *name;
} machine_aliases[] = {
    {WSTR("x86_64"), "amd64"},  {WSTR("x64"), "amd64"},   {WSTR("x86-64"), "amd64"},
    {WSTR("i386"), "x86"},      {WSTR("i486"), "x86"},    {WSTR("i586"), "x86"},     {WSTR("i686"), "x86"},
    {WSTR("ia32"), "x86"},      {WSTR("x86_32"), "x86"},
    {WSTR("aarch64"), "arm64"}, {WSTR("armv8"), "arm64"},
    {WSTR("armhf"), "arm"},     {WSTR("armel"), "arm"},   {WSTR("armv7"), "arm"},    {WSTR("armv7l"), "arm"},
};

/* The machine that arg names; for any other name the help text, and after
 * it the names, and the one meant where arg is another name of it. */
static USHORT machine_named(const WCHAR *arg)
{
    for (const auto &m : machines)
        if (is_option(arg, m.name))
            return m.machine;
    for (const auto &a : machine_aliases)
        if (is_option(arg, a.alias))
            usage_then("parse_command_line", "%s is no name of /machine: start calls that machine %s (its names are "
                       "x86, amd64, arm and arm64)\n", hint_str(arg), a.name);
    usage_then("parse_command_line", "%s is no name of /machine: its names are x86, amd64, arm and arm64 (x86_64 "
               "is amd64, aarch64 is arm64)\n", hint_str(arg));
}

/* How a row of options.def recognises an argument, and what it does then
 * (options.def explains each). */
enum option_match { MATCH_TITLE, MATCH_NOT_OPTION, MATCH_PREFIX, MATCH_EXACT, MATCH_FIRST, MATCH_WITH_ARG, MATCH_ANY };
enum option_action {
    ACTION_TITLE,
    ACTION_TARGET,
    ACTION_DIRECTORY,
    ACTION_CLEAR_FLAGS,
    ACTION_ADD_FLAGS,
    ACTION_SHOW,
    ACTION_ADD_MASK,
    ACTION_IGNORE,
    ACTION_AFFINITY,
    ACTION_NODE,
    ACTION_HELP,
    ACTION_HELP_SUCCESS,
    ACTION_VERSION,
    ACTION_MACHINE,
    ACTION_UNIX,
    ACTION_EXEC,
    ACTION_PROGID,
    ACTION_UNKNOWN,
};

struct option_row {
    const char *name; /* as the diagnostics spell it */
    const WCHAR *wide_name;
    enum option_match match;
    enum option_action action;
    DWORD value;
};

/* The rows in the order of the tests: the first that matches decides. */
static const struct option_row option_rows[] = {
#define OPTION(name, match, action, value, ...) {name, WSTR(name), MATCH_##match, ACTION_##action, (DWORD)(value)},
#include "options.def"
};

/* Whether argv[*i] is row's. Only a row with an argument moves *i: to the
 * option's argument (is_option_with_arg, which ends the process without it). */
static BOOL matches(const struct option_row *row, WCHAR *argv[], int *i)
{
    const WCHAR *arg = argv[*i];

    switch (row->match) {
    case MATCH_TITLE:
        return arg[0] == '"' && !opts.title;
    case MATCH_NOT_OPTION:
        return arg[0] != '/';
    case MATCH_PREFIX:
        return is_prefix_option(arg, row->wide_name[1]);
    case MATCH_EXACT:
        return is_option(arg, row->wide_name);
    case MATCH_FIRST:
        return *i == 1 && !wcscmp(arg, row->wide_name);
    case MATCH_WITH_ARG:
        return is_option_with_arg(argv, i, row->wide_name);
    case MATCH_ANY:
        break;
    }
    return TRUE;
}

/* The first row that takes argv[*i]; the last row takes anything. */
static const struct option_row *row_of(WCHAR *argv[], int *i)
{
    const struct option_row *row = option_rows;

    while (!matches(row, argv, i))
        row++;
    return row;
}

/* /d: the text after its first two characters, or else the next argument,
 * whatever it looks like; *i ends on what it took. */
static void take_directory(int argc, WCHAR *argv[], int *i, const char *name)
{
    if (argv[*i][2]) {
        note_prefix_match(argv[*i], name);
        opts.sei.lpDirectory = &argv[*i][2];
    } else if (*i + 1 == argc) {
        err_line("parse_command_line", "you must specify a directory path for the %s option\n", name);
        usage();
    } else {
        opts.sei.lpDirectory = argv[++*i];
    }
}

/* The argument after the target, or NULL: an option of start there tells of a
 * title whose quotes a Unix shell took (option_after_target). */
static const WCHAR *after_target;

const WCHAR *option_after_target(void)
{
    if (!after_target || after_target[0] != '/')
        return NULL;
    /* What a row of options would take, asked without taking it. */
    for (const auto &row : option_rows)
        if (((row.match == MATCH_EXACT || row.match == MATCH_WITH_ARG) && is_option(after_target, row.wide_name)) ||
            (row.match == MATCH_PREFIX && is_prefix_option(after_target, row.wide_name[1])))
            return after_target;
    return NULL;
}

[[noreturn]] static void refuse_unknown_option(const WCHAR *arg)
{
    err_line("parse_command_line", "Unknown option '%s'\n", kivo_dbgstr_w(arg));
    if (ERR_ON(start) && is_unix_path(arg))
        err_line("parse_command_line", "%s is an existing Unix path: put /unix before it\n", hint_str(arg));
    else if (ERR_ON(start) && looks_like_a_path(arg))
        err_line("parse_command_line",
                 "%s is taken for an option: a Unix path goes after /unix (and this one names no file)\n",
                 hint_str(arg));
    usage();
}

static void write_defaults(void)
{
    opts.sei.cbSize = sizeof(opts.sei);
    opts.sei.lpVerb = WSTR("open");
    opts.sei.nShow = SW_SHOWNORMAL;
    opts.sei.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    opts.creation_flags = CREATE_NEW_CONSOLE;
    opts.cp_inherit = FALSE;
}

void parse_command_line(int argc, WCHAR *argv[])
{
    static const WCHAR default_file[] = WSTR("cmd.exe");
    const WCHAR *file = default_file;
    BOOL unix_mode = FALSE;
    BOOL progid_open = FALSE;
    int i;

    write_defaults();
    after_target = NULL;
    /* Each case goes on with the next argument (continue) or ends the
     * options (break), with i on the target, or past the end when none is left. */
    for (i = 1; i < argc; i++) {
        const struct option_row *row = row_of(argv, &i);

        switch (row->action) {
        case ACTION_TITLE:
            opts.title = parse_title(argv[i]);
            continue;
        case ACTION_DIRECTORY:
            take_directory(argc, argv, &i, row->name);
            continue;
        case ACTION_CLEAR_FLAGS:
            opts.creation_flags &= ~row->value;
            continue;
        case ACTION_ADD_FLAGS:
            opts.creation_flags |= row->value;
            continue;
        case ACTION_SHOW:
            opts.sei.nShow = (int)row->value;
            continue;
        case ACTION_ADD_MASK:
            opts.sei.fMask |= row->value;
            continue;
        case ACTION_IGNORE:
            TRACE("%s is ignored\n", row->name);
            note_prefix_match(argv[i], row->name);
            continue;
        /* Read where the program is started (placement.cpp), and traced there. */
        case ACTION_AFFINITY:
            TRACE("%s is kept for the start, which applies it\n", row->name);
            opts.affinity = argv[i];
            continue;
        case ACTION_NODE:
            TRACE("%s is kept for the start, which applies it\n", row->name);
            opts.node = argv[i];
            continue;
        case ACTION_MACHINE:
            opts.machine = machine_named(argv[i]);
            continue;
        case ACTION_HELP:
            usage();
        case ACTION_HELP_SUCCESS:
            print_help();
        case ACTION_VERSION:
            print_version();
        case ACTION_UNKNOWN:
            refuse_unknown_option(argv[i]);
        case ACTION_UNIX:
            unix_mode = TRUE;
            break;
        /* For the environment's own use: exactly this file, inheriting handles, waited for. */
        case ACTION_EXEC:
            opts.creation_flags = 0;
            opts.sei.fMask = SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
            opts.cp_inherit = TRUE;
            i++;
            break;
        case ACTION_PROGID:
            opts.sei.lpClass = argv[i];
            opts.sei.fMask |= SEE_MASK_CLASSNAME;
            progid_open = TRUE;
            i++;
            break;
        case ACTION_TARGET:
            break;
        }
        break;
    }

    if (i >= argc) {
        i = argc; /* an empty vector (argc 0) has only its closing NULL entry */
        if (progid_open)
            usage();
    } else {
        file = argv[i++];
        after_target = argv[i];
    }

    /* i now indexes the first argument of the child (or the closing NULL entry). */
    opts.sei.lpParameters = build_command_line(&argv[i]);
    if (!opts.sei.lpParameters)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, file);

    resolve_target(file, unix_mode, progid_open);
    /* the documents after /unix, or after a Unix name, are Unix names too (launch.h) */
    if (unix_mode || (progid_open && file[0] == '/'))
        unix_further_documents = &argv[i];
}
