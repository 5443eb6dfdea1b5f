/* The help text and the fatal reports, written to standard output. */
#include <stdlib.h>
#include <wchar.h>

#include "kivo/wstr.h"
#include "messages.h"
#include "settings.h"

KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

/* Room for the longest text of the table, the help text, and its terminator. */
#define MESSAGE_SIZE 2048

/* The hint of set_hint, and the function it names, or its writer; NULL: none. */
static char hint_text[1024];
static const char *hint_function;
static void (*hint_writer)(void);

void set_hint(const char *function, const char *format, ...)
{
    va_list args;

    if (hint_function || hint_writer || !ERR_ON(start))
        return;
    va_start(args, format);
    kivo_dbg_format(hint_text, sizeof(hint_text), format, args);
    va_end(args);
    hint_function = function;
}

void set_hint_writer(void (*writer)(void))
{
    if (!hint_function && !hint_writer && ERR_ON(start))
        hint_writer = writer;
}

void err_line(const char *function, const char *format, ...)
{
    va_list args;

    if (!ERR_ON(start))
        return;
    va_start(args, format);
    kivo_dbg_vlog(__KIVO_DBCL_ERR, &__kivo_dbch_start, function, format, args);
    va_end(args);
}

static void write_hint(void)
{
    if (hint_writer)
        hint_writer();
    else if (hint_function)
        err_line(hint_function, "%s", hint_text);
}

/* output, and whether the text went to a console. */
static BOOL write_message(const WCHAR *message)
{
    DWORD count;
    DWORD len;
    char *mesA;
    int wlen = (int)wcslen(message);

    if (!wlen)
        return FALSE;
    if (WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), message, wlen, &count, NULL))
        return TRUE;

    /* Not a console: the same text in the OEM code page. */
    len = WideCharToMultiByte(GetOEMCP(), 0, message, wlen, NULL, 0, NULL, NULL);
    mesA = static_cast<char *>(malloc(len));
    if (!mesA)
        return FALSE;
    WideCharToMultiByte(GetOEMCP(), 0, message, wlen, mesA, len, NULL, NULL);
    /* A failed write has nowhere else to be reported. */
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), mesA, len, &count, NULL);
    free(mesA);
    return FALSE;
}

void output(const WCHAR *message)
{
    write_message(message);
}

/* Loads string `which`; an empty string and FALSE when the table has none.
 * The err is signed by the function that asked for the text. */
static BOOL load_message(int which, WCHAR *msg, int size, const char *caller)
{
    if (!LoadStringW(GetModuleHandleW(NULL), which, msg, size)) {
        err_line(caller, "LoadString failed, error %ld\n", (long)GetLastError());
        msg[0] = 0;
        return FALSE;
    }
    return TRUE;
}

/* The text of string `which`, or of the help (which then ends the line itself), exit code 1. */
[[noreturn]] static void fatal_text(int which)
{
    WCHAR msg[MESSAGE_SIZE];
    size_t len;

    load_message(which, msg, MESSAGE_SIZE, "fatal_string");
    len = wcslen(msg);
    /* A Windows console starts the next prompt on a line of its own; a Unix
     * shell does not, so on a console the line is ended here. */
    if (write_message(msg) && msg[len - 1] != '\n')
        output(WSTR("\n"));
    if (which != STRING_USAGE)
        write_hint();
    ExitProcess(1);
}

void fatal_string(int which)
{
    fatal_text(which);
}

void usage(void)
{
    fatal_text(STRING_USAGE);
}

/* What --help lists after the help text: the options of a Unix command (the
 * rows of options.def marked MANUAL), each a line as the help's own are, the
 * name in 15 columns and then the description. */
static const struct {
    const WCHAR *name;
    const WCHAR *description;
} unix_options[] = {
#define UNIX_OPTION_LISTED(name, manual)
#define UNIX_OPTION_UNLISTED(name, manual)
#define UNIX_OPTION_MANUAL(name, manual) {WSTR(name), WSTR(manual)},
#define OPTION(name, match, action, value, argument, completion, listing, manual) UNIX_OPTION_##listing(name, manual)
#include "options.def"
};

void print_help(void)
{
    WCHAR msg[MESSAGE_SIZE];
    BOOL loaded = load_message(STRING_USAGE, msg, MESSAGE_SIZE, "print_help");

    if (loaded) {
        size_t len = wcslen(msg);
        for (const auto &o : unix_options) {
            size_t name = wcslen(o.name), description = wcslen(o.description);
            if (len + 15 + description + 2 > MESSAGE_SIZE)
                break;
            wcscpy(msg + len, o.name);
            for (len += name; name < 15; name++)
                msg[len++] = ' ';
            wcscpy(msg + len, o.description);
            len += description;
            msg[len++] = '\n';
            msg[len] = 0;
        }
        /* Where a user reports a fault: the project has no public address,
         * so the place, not an address of our making. */
        static const WCHAR bugs[] = WSTR("\nReport bugs to the issue tracker of the Kivo project.\n");
        if (len + sizeof(bugs) / sizeof(bugs[0]) <= MESSAGE_SIZE)
            wcscpy(msg + len, bugs);
    }
    output(msg);
    ExitProcess(loaded ? 0 : 1);
}

void print_version(void)
{
    /* The version, then the copyright and the licence as a GNU program gives them. */
    output(WSTR("start (Kivo) " KIVO_VERSION "\n"
                "Copyright (C) " KIVO_COPYRIGHT "\n"
                "License MIT: <https://opensource.org/licenses/MIT>\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n"));
    ExitProcess(0);
}

void fatal_error(const WCHAR *msg, DWORD error_code, const WCHAR *filename)
{
    DWORD_PTR args[1];
    WCHAR *lpMsgBuf;
    DWORD status;

    output(msg);
    output(WSTR(": "));
    args[0] = (DWORD_PTR)filename;
    status = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                FORMAT_MESSAGE_ARGUMENT_ARRAY,
                            NULL, error_code, 0, reinterpret_cast<WCHAR *>(&lpMsgBuf), 0,
                            reinterpret_cast<va_list *>(args));
    if (!status) {
        ERR("FormatMessage failed\n");
    } else {
        output(lpMsgBuf);
        LocalFree(lpMsgBuf);
        output(WSTR("\n"));
    }
    write_hint();
    ExitProcess(1);
}

void fatal_string_error(int which, DWORD error_code, const WCHAR *filename)
{
    WCHAR msg[MESSAGE_SIZE];

    load_message(which, msg, MESSAGE_SIZE, "fatal_string_error");
    fatal_error(msg, error_code, filename);
}
