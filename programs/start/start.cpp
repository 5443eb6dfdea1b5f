/* The front of the launcher: the settings record, wmain and the option loop. */
#include <stdlib.h>
#include <wchar.h>

#include "start.h"

// Fills one settings record from the argument vector and picks one of two launch routes from the
// result. parse_command_line writes the defaults, lets the options change them from left to right,
// joins what follows the target into the child's parameters and has resolve_target settle the
// file. wmain then asks GetBinaryTypeW about that file, so parsing must come first: a recognised
// executable goes the direct route, anything else to the shell. Both routes take their input from
// opts, as neither has parameters.
KIVO_DEFINE_DEBUG_CHANNEL(start);

struct launcher_options opts;

int wmain(int argc, WCHAR *argv[])
{
    DWORD binary_type;

    parse_command_line(argc, argv);

    if (GetBinaryTypeW(opts.sei.lpFile, &binary_type))
        create_process_directly();
    else
        shell_execute_with_retry();
    done();
}

BOOL is_option(const WCHAR *arg, const WCHAR *opt)
{
    // A failed comparison returns 0, which differs from CSTR_EQUAL and so counts as no match.
    return CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, arg, -1, opt, -1) == CSTR_EQUAL;
}

// On a match *pos moves from the option to its value; without one it stays put, so the option loop
// can go on trying other names on the same argument.
BOOL is_option_with_arg(WCHAR *argv[], int *pos, const WCHAR *opt)
{
    if (!is_option(argv[*pos], opt))
        return FALSE;
    (*pos)++;
    // The vector closes with a NULL entry, so an option in last place finds NULL here and ends in
    // usage.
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
    // Starts behind the leading quote and skips later ones: "My Title" in quotes becomes My Title,
    // and a lone quote becomes an empty string that fills the one allocated unit.
    for (arg++; *arg; arg++)
        if (*arg != '"')
            *p++ = *arg;
    *p = 0;
    return title;
}

static BOOL is_prefix_option(const WCHAR *arg, WCHAR letter)
{
    // letter must be lower-case ASCII: 'd' - 'a' + 'A' is 'D'. The rest of arg is ignored, so
    // /dC:\x matches 'd' as well.
    return arg[0] == '/' && (arg[1] == letter || arg[1] == letter - 'a' + 'A');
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
        // Only the first quoted argument is a title. A second one fails this test, reaches the
        // branch below and ends the loop as the target.
        if (argv[i][0] == '"' && !opts.title) {
            opts.title = parse_title(argv[i]);
        } else if (argv[i][0] != '/') {
            break;
        } else if (is_prefix_option(argv[i], 'd')) {
            // Both spellings work: /dC:\x points two characters into the same argument, while a
            // bare /d takes the next one and steps i over it.
            if (argv[i][2]) {
                opts.sei.lpDirectory = &argv[i][2];
            } else if (i + 1 == argc) {
                ERR("you must specify a directory path for the /d option\n");
                usage();
            } else {
                opts.sei.lpDirectory = argv[++i];
            }
        } else if (is_option(argv[i], WSTR("/b"))) {
            opts.creation_flags &= ~CREATE_NEW_CONSOLE;
        } else if (is_prefix_option(argv[i], 'i')) {
            TRACE("/i is ignored\n");
        } else if (is_option(argv[i], WSTR("/min"))) {
            opts.sei.nShow = SW_SHOWMINIMIZED;
        } else if (is_option(argv[i], WSTR("/max"))) {
            opts.sei.nShow = SW_SHOWMAXIMIZED;
        } else if (is_option(argv[i], WSTR("/low"))) {
            opts.creation_flags |= IDLE_PRIORITY_CLASS;
        } else if (is_option(argv[i], WSTR("/normal"))) {
            opts.creation_flags |= NORMAL_PRIORITY_CLASS;
        } else if (is_option(argv[i], WSTR("/high"))) {
            opts.creation_flags |= HIGH_PRIORITY_CLASS;
        } else if (is_option(argv[i], WSTR("/realtime"))) {
            opts.creation_flags |= REALTIME_PRIORITY_CLASS;
        } else if (is_option(argv[i], WSTR("/abovenormal"))) {
            opts.creation_flags |= ABOVE_NORMAL_PRIORITY_CLASS;
        } else if (is_option(argv[i], WSTR("/belownormal"))) {
            opts.creation_flags |= BELOW_NORMAL_PRIORITY_CLASS;
        } else if (is_option(argv[i], WSTR("/separate"))) {
            opts.creation_flags |= CREATE_SEPARATE_WOW_VDM;
        } else if (is_option(argv[i], WSTR("/shared"))) {
            opts.creation_flags |= CREATE_SHARED_WOW_VDM;
        } else if (is_option(argv[i], WSTR("/w")) || is_option(argv[i], WSTR("/wait"))) {
            opts.sei.fMask |= SEE_MASK_NOCLOSEPROCESS;
        } else if (is_option(argv[i], WSTR("/?"))) {
            usage();
        } else if (is_option_with_arg(argv, &i, WSTR("/node"))) {
            TRACE("/node is ignored\n");
        } else if (is_option_with_arg(argv, &i, WSTR("/affinity"))) {
            TRACE("/affinity is ignored\n");
        } else if (is_option_with_arg(argv, &i, WSTR("/machine"))) {
            if (is_option(argv[i], WSTR("x86")))
                opts.machine = IMAGE_FILE_MACHINE_I386;
            else if (is_option(argv[i], WSTR("amd64")))
                opts.machine = IMAGE_FILE_MACHINE_AMD64;
            else if (is_option(argv[i], WSTR("arm")))
                opts.machine = IMAGE_FILE_MACHINE_ARMNT;
            else if (is_option(argv[i], WSTR("arm64")))
                opts.machine = IMAGE_FILE_MACHINE_ARM64;
            else
                usage();
        } else if (is_option_with_arg(argv, &i, WSTR("/unix"))) {
            // i already stands on the Unix name, moved there by is_option_with_arg, so the loop
            // must stop without another step.
            unix_mode = TRUE;
            break;
        } else if (is_option(argv[i], WSTR("/exec"))) {
            /* internal use: start exactly this file, inheriting handles, and wait */
            opts.creation_flags = 0;
            // Assigned, not added: flags that earlier options put into the mask are dropped.
            opts.sei.fMask = SEE_MASK_NO_CONSOLE | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOCLOSEPROCESS;
            opts.cp_inherit = TRUE;
            // Steps from /exec to the file. With nothing behind it i equals argc and the default
            // cmd.exe is started.
            i++;
            break;
        } else if (is_option_with_arg(argv, &i, WSTR("/progIDOpen"))) {
            opts.sei.lpClass = argv[i];
            opts.sei.fMask |= SEE_MASK_CLASSNAME;
            progid_open = TRUE;
            i++;
            break;
        } else {
            ERR("Unknown option '%s'\n", kivo_dbgstr_w(argv[i]));
            usage();
        }
    }

    if (i >= argc) {
        i = argc; /* an empty vector (argc 0) has only its closing NULL entry */
        // A progID needs a file to open, so the default program is no substitute here.
        if (progid_open)
            usage();
    } else {
        file = argv[i++];
    }

    /* i now indexes the first argument of the child (or the closing NULL entry). */
    opts.sei.lpParameters = build_command_line(&argv[i]);
    if (!opts.sei.lpParameters)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, file);

    // Runs after the loop, when a directory given by /d is already in opts and can take precedence
    // over that of a Unix name.
    resolve_target(file, unix_mode, progid_open);
}
