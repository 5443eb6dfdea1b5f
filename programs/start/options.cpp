/* The option loop: each argument against the rows of options.def in order, up
 * to the target. */
#include <stdlib.h>
#include <wchar.h>

#include "cmdline.h"
#include "kivo/wstr.h"
#include "messages.h"
#include "options.h"
#include "resolve.h"
#include "settings.h"

KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))

enum option_match {
    MATCH_TITLE,
    MATCH_NOT_OPTION,
    MATCH_PREFIX,
    MATCH_EXACT,
    MATCH_WITH_ARG,
    MATCH_ANY,
};

/* Those that end the options leave i on the target, or past the end. */
enum option_action {
    ACTION_TITLE,       /* opts.title: the argument without its quotes */
    ACTION_TARGET,      /* ends the options: the argument is the target */
    ACTION_DIRECTORY,   /* opts.sei.lpDirectory: the rest of the argument, or the next one */
    ACTION_CLEAR_FLAGS, /* value out of opts.creation_flags */
    ACTION_ADD_FLAGS,   /* value into opts.creation_flags */
    ACTION_SHOW,        /* opts.sei.nShow = value */
    ACTION_ADD_MASK,    /* value into opts.sei.fMask */
    ACTION_IGNORE,      /* a trace, nothing else */
    ACTION_HELP,        /* usage() */
    ACTION_MACHINE,     /* opts.machine, from the option's argument */
    ACTION_UNIX,        /* ends the options: the option's argument is the target, a Unix name */
    ACTION_EXEC,        /* ends the options: the next argument is the target, started as it is */
    ACTION_PROGID,      /* ends the options: a progID, then the target */
    ACTION_UNKNOWN,     /* an err, then usage() */
};

struct option_row {
    const WCHAR *name;
    const char *spelling; /* the name in narrow text, for the trace */
    enum option_match match;
    enum option_action action;
    DWORD value;
};

static const struct option_row option_rows[] = {
#define OPTION(name, match, action, value, ...) {WSTR(name), name, MATCH_##match, ACTION_##action, value},
#include "options.def"
};

static const struct {
    const WCHAR *name;
    USHORT value;
} machines[] = {
#define MACHINE(name, value) {WSTR(name), value},
#include "options.def"
};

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

/* Only the rows that take the next argument move *pos. */
static BOOL matches(const struct option_row *row, WCHAR *argv[], int *pos)
{
    const WCHAR *arg = argv[*pos];

    switch (row->match) {
    case MATCH_TITLE:
        return arg[0] == '"' && !opts.title;
    case MATCH_NOT_OPTION:
        return arg[0] != '/';
    case MATCH_PREFIX:
        return arg[0] == '/' && (arg[1] == row->name[1] || arg[1] == row->name[1] - 'a' + 'A');
    case MATCH_EXACT:
        return is_option(arg, row->name);
    case MATCH_WITH_ARG:
        return is_option_with_arg(argv, pos, row->name);
    case MATCH_ANY:
        break;
    }
    return TRUE;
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
        const struct option_row *row = option_rows;

        while (!matches(row, argv, &i))
            row++;

        /* The actions that go on with the next argument continue; the others end the options. */
        switch (row->action) {
        case ACTION_TITLE:
            opts.title = parse_title(argv[i]);
            continue;
        case ACTION_DIRECTORY:
            if (argv[i][2]) {
                opts.sei.lpDirectory = &argv[i][2];
            } else if (i + 1 == argc) {
                ERR("you must specify a directory path for the /d option\n");
                usage();
            } else {
                opts.sei.lpDirectory = argv[++i];
            }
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
            TRACE("%s is ignored\n", row->spelling);
            continue;
        case ACTION_HELP:
            usage();
        case ACTION_MACHINE: {
            size_t m = 0;

            while (m < ARRAY_SIZE(machines) && !is_option(argv[i], machines[m].name))
                m++;
            if (m == ARRAY_SIZE(machines))
                usage();
            opts.machine = machines[m].value;
            continue;
        }
        case ACTION_TARGET:
            break;
        case ACTION_UNIX:
            unix_mode = TRUE;
            break;
        case ACTION_EXEC:
            /* internal use: start exactly this file, inheriting handles, and wait */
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
        case ACTION_UNKNOWN:
            ERR("Unknown option '%s'\n", kivo_dbgstr_w(argv[i]));
            usage();
        }
        break;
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
}
