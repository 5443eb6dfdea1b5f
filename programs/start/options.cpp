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

/* The hint for it, asked when a start has failed: what to type instead. */
static void write_prefix_hint(void)
{
    const char *arg = kivo_dbgstr_w(prefix_taken);

    if (is_unix_path(prefix_taken))
        kivo_dbg_log(__KIVO_DBCL_ERR, &__kivo_dbch_start, "parse_command_line",
                     "%s is an existing Unix path: put /unix before it\n", arg);
    else if (looks_like_a_path(prefix_taken))
        kivo_dbg_log(__KIVO_DBCL_ERR, &__kivo_dbch_start, "parse_command_line",
                     "%s is taken for %s: a Unix path goes after /unix (and this one names no file)\n", arg,
                     prefix_option);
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

/* The machine that arg names; usage() for any other name. */
static USHORT machine_named(const WCHAR *arg)
{
#define MACHINE(name, value)        \
    if (is_option(arg, WSTR(name))) \
        return value;
#include "options.def"
    usage();
}

/* Each row of options.def becomes one test of the loop in parse_command_line:
 * its MATCH_ on argv[i] and, when that holds, its ACTION_, which goes on with
 * the next argument (continue) or ends the options (break) with i on the
 * target, or past the end when none is left. Only MATCH_WITH_ARG moves i: to
 * the option's argument. The tests compile to the plain chain of ifs they
 * stand for, with the names as literals. */
#define MATCH_TITLE(name) (argv[i][0] == '"' && !opts.title)
#define MATCH_NOT_OPTION(name) (argv[i][0] != '/')
#define MATCH_PREFIX(name) is_prefix_option(argv[i], name[1])
#define MATCH_EXACT(name) is_option(argv[i], WSTR(name))
#define MATCH_FIRST(name) (i == 1 && !wcscmp(argv[i], WSTR(name)))
#define MATCH_WITH_ARG(name) is_option_with_arg(argv, &i, WSTR(name))
#define MATCH_ANY(name) TRUE

#define ACTION_TITLE(name, value)          \
    {                                      \
        opts.title = parse_title(argv[i]); \
        continue;                          \
    }
#define ACTION_TARGET(name, value) break;
#define ACTION_DIRECTORY(name, value)                                             \
    {                                                                             \
        if (argv[i][2]) {                                                         \
            note_prefix_match(argv[i], name);                                     \
            opts.sei.lpDirectory = &argv[i][2];                                   \
        } else if (i + 1 == argc) {                                               \
            ERR("you must specify a directory path for the " name " option\n");   \
            usage();                                                              \
        } else {                                                                  \
            opts.sei.lpDirectory = argv[++i];                                     \
        }                                                                         \
        continue;                                                                 \
    }
#define ACTION_CLEAR_FLAGS(name, value)         \
    {                                           \
        opts.creation_flags &= ~(DWORD)(value); \
        continue;                               \
    }
#define ACTION_ADD_FLAGS(name, value)   \
    {                                   \
        opts.creation_flags |= (value); \
        continue;                       \
    }
#define ACTION_SHOW(name, value)  \
    {                             \
        opts.sei.nShow = (value); \
        continue;                 \
    }
#define ACTION_ADD_MASK(name, value) \
    {                                \
        opts.sei.fMask |= (value);   \
        continue;                    \
    }
#define ACTION_IGNORE(name, value)   \
    {                                \
        TRACE(name " is ignored\n"); \
        note_prefix_match(argv[i], name); \
        continue;                    \
    }
/* The loop passes them by, as its trace says; they are read when the program
 * starts (placement.cpp), where only the direct route and the shell's own
 * starts can apply them, and traced there. */
#define ACTION_AFFINITY(name, value)  \
    {                                 \
        TRACE(name " is ignored\n");  \
        opts.affinity = argv[i];      \
        continue;                     \
    }
#define ACTION_NODE(name, value)      \
    {                                 \
        TRACE(name " is ignored\n");  \
        opts.node = argv[i];          \
        continue;                \
    }
#define ACTION_HELP(name, value) usage();
#define ACTION_HELP_SUCCESS(name, value) print_help();
#define ACTION_VERSION(name, value) print_version();
#define ACTION_MACHINE(name, value)            \
    {                                          \
        opts.machine = machine_named(argv[i]); \
        continue;                              \
    }
#define ACTION_UNIX(name, value) \
    {                            \
        unix_mode = TRUE;        \
        break;                   \
    }
/* For the environment's own use: exactly this file, inheriting handles, waited for. */
#define ACTION_EXEC(name, value)                                                              \
    {                                                                                         \
        opts.creation_flags = 0;                                                              \
        opts.sei.fMask = SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS; \
        opts.cp_inherit = TRUE;                                                               \
        i++;                                                                                  \
        break;                                                                                \
    }
#define ACTION_PROGID(name, value)            \
    {                                         \
        opts.sei.lpClass = argv[i];           \
        opts.sei.fMask |= SEE_MASK_CLASSNAME; \
        progid_open = TRUE;                   \
        i++;                                  \
        break;                                \
    }
#define ACTION_UNKNOWN(name, value)                                                     \
    {                                                                                   \
        ERR("Unknown option '%s'\n", kivo_dbgstr_w(argv[i]));                           \
        if (ERR_ON(start) && is_unix_path(argv[i]))                                     \
            ERR("%s is an existing Unix path: put /unix before it\n", kivo_dbgstr_w(argv[i])); \
        else if (looks_like_a_path(argv[i]))                                            \
            ERR("%s is taken for an option: a Unix path goes after /unix (and this one names no file)\n", \
                kivo_dbgstr_w(argv[i]));                                                \
        usage();                                                                        \
    }

void parse_command_line(int argc, WCHAR *argv[])
{
    static const WCHAR default_file[] = WSTR("cmd.exe");
    const WCHAR *file = default_file;
    BOOL unix_mode = FALSE;
    BOOL progid_open = FALSE;
    int i;

    opts.sei.cbSize = sizeof(opts.sei);
    opts.sei.lpVerb = WSTR("open");
    opts.sei.nShow = SW_SHOWNORMAL;
    opts.sei.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    opts.creation_flags = CREATE_NEW_CONSOLE;
    opts.cp_inherit = FALSE;

    for (i = 1; i < argc; i++) {
#define OPTION(name, match, action, value, ...) \
    if (MATCH_##match(name))                    \
        ACTION_##action(name, value)
#include "options.def"
    }

    if (i >= argc) {
        i = argc; /* an empty vector (argc 0) has only its closing NULL entry */
        if (progid_open)
            usage();
    } else {
        file = argv[i++];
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
