/* The help text and the fatal reports, written to standard output. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "kivo/wstr.h"
#include "messages.h"
#include "settings.h"

KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

/* Room for the longest text of the table, the help text, and its terminator. */
#define MESSAGE_SIZE 2048

/* The hint of set_hint, and the function it names, and the writer of
 * set_hint_writer; NULL: none. */
static char hint_text[1024];
static const char *hint_function;
static BOOL (*hint_writer)(void);

void set_hint(const char *function, const char *format, ...)
{
    va_list args;

    if (hint_function || !ERR_ON(start))
        return;
    va_start(args, format);
    kivo_dbg_format(hint_text, sizeof(hint_text), format, args);
    va_end(args);
    hint_function = function;
}

void set_hint_writer(BOOL (*writer)(void))
{
    if (!hint_writer && ERR_ON(start))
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
    if (hint_writer && hint_writer())
        return;
    if (hint_function)
        err_line(hint_function, "%s", hint_text);
}

/* The room of a rendering: the text, its quotes and "...", and what one character adds at most. */
#define RENDER_TEXT 300
#define RENDER_SIZE (RENDER_TEXT + 16)

/* Whether c would move or break the text around it on a terminal: the
 * controls (C0, DEL, C1), the bidirectional controls and the line and
 * paragraph separators. */
static BOOL moves_text(unsigned c)
{
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x200e || c == 0x200f || (c >= 0x2028 && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0xfeff;
}

/* The UTF-8 bytes of code point c at out; their count. */
static size_t put_utf8(unsigned c, char *out)
{
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xc0 | c >> 6);
        out[1] = (char)(0x80 | (c & 0x3f));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xe0 | c >> 12);
        out[1] = (char)(0x80 | ((c >> 6) & 0x3f));
        out[2] = (char)(0x80 | (c & 0x3f));
        return 3;
    }
    out[0] = (char)(0xf0 | c >> 18);
    out[1] = (char)(0x80 | ((c >> 12) & 0x3f));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3f));
    out[3] = (char)(0x80 | (c & 0x3f));
    return 4;
}

/* The code point at *s (a surrogate pair is one), and *s past it. */
static unsigned next_code_point(const WCHAR **s)
{
    unsigned c = *(*s)++;

    if (c >= 0xd800 && c < 0xdc00 && **s >= 0xdc00 && **s < 0xe000)
        c = 0x10000 + ((c - 0xd800) << 10) + (*(*s)++ - 0xdc00);
    return c;
}

/* Whether code point c stands for itself in a hint: printable, and in UTF-8
 * where the locale reads it. */
static BOOL shown_as_is(unsigned c, BOOL utf8)
{
    if (c < 0x80)
        return !moves_text(c);
    return utf8 && !moves_text(c) && (c < 0xd800 || c >= 0xe000);
}

/* How code point c appears between the quotes of hint_str, at out; its byte count. */
static size_t render_code_point(unsigned c, BOOL utf8, char *out)
{
    static const char hex[] = "0123456789abcdef";
    static const struct {
        unsigned c;
        char escape;
    } named[] = {{'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}, {'"', '"'}, {'\\', '\\'}};
    size_t n = 0;

    for (const auto &e : named)
        if (c == e.c) {
            out[0] = '\\';
            out[1] = e.escape;
            return 2;
        }
    if (shown_as_is(c, utf8))
        return put_utf8(c, out);
    /* The layer's form of a byte that no UTF-8 holds: that byte. */
    if (c >= 0xdc80 && c <= 0xdcff) {
        out[n++] = '\\';
        out[n++] = 'x';
        out[n++] = hex[(c >> 4) & 0x0f];
        out[n++] = hex[c & 0x0f];
        return n;
    }
    /* As debugstr_w: each UTF-16 unit in four digits. */
    if (c >= 0x10000) {
        n = render_code_point(0xd800 + ((c - 0x10000) >> 10), FALSE, out);
        c = 0xdc00 + ((c - 0x10000) & 0x3ff);
    }
    out[n++] = '\\';
    for (int shift = 12; shift >= 0; shift -= 4)
        out[n++] = hex[(c >> shift) & 0x0f];
    return n;
}

const char *hint_str(const WCHAR *s)
{
    char buffer[RENDER_SIZE];
    size_t len = 0;
    BOOL utf8 = GetOEMCP() == CP_UTF8;

    if (!s)
        return "(null)";
    buffer[len++] = 'L';
    buffer[len++] = '"';
    while (*s) {
        char piece[16];
        const WCHAR *next = s;
        size_t n = render_code_point(next_code_point(&next), utf8, piece);

        if (len + n > RENDER_TEXT)
            break;
        memcpy(buffer + len, piece, n);
        len += n;
        s = next;
    }
    buffer[len++] = '"';
    if (*s) {
        memcpy(buffer + len, "...", 3);
        len += 3;
    }
    buffer[len] = 0;
    return __kivo_dbg_strdup(buffer);
}

const char *shell_word(const WCHAR *s)
{
    char buffer[RENDER_SIZE];
    size_t len = 0;
    BOOL utf8 = GetOEMCP() == CP_UTF8;
    BOOL plain = *s != 0;

    buffer[len++] = '\'';
    while (*s) {
        char piece[8];
        unsigned c = next_code_point(&s);
        size_t n;

        if (!shown_as_is(c, utf8))
            return NULL;
        if (c == '\'') {
            memcpy(piece, "'\\''", 4);
            n = 4;
        } else {
            n = put_utf8(c, piece);
        }
        /* What no shell changes where it stands in a word. */
        plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          (c < 0x80 && strchr("+,-./:@_", (int)c)));
        if (len + n > RENDER_TEXT)
            return NULL;
        memcpy(buffer + len, piece, n);
        len += n;
    }
    buffer[len++] = '\'';
    buffer[len] = 0;
    if (plain) {
        buffer[len - 1] = 0;
        return __kivo_dbg_strdup(buffer + 1);
    }
    return __kivo_dbg_strdup(buffer);
}

const char *error_cause(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file or directory";
    case ERROR_ACCESS_DENIED:
        return "permission denied";
    case ERROR_DIRECTORY:
        return "not a directory";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files (see ulimit -n)";
    case ERROR_FILENAME_EXCED_RANGE:
        return "file name too long";
    case ERROR_INVALID_NAME:
        return "a name no DOS name can hold";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return "no space left on device";
    case ERROR_BROKEN_PIPE:
        return "broken pipe";
    case ERROR_INVALID_HANDLE:
        return "bad file descriptor";
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
        return "input/output error";
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return "cannot allocate memory";
    default:
        return NULL;
    }
}

/* output, and whether the text went to a console; *error (where not NULL)
 * 0 when the text was written, else why it was lost. */
static BOOL write_message(const WCHAR *message, DWORD *error = NULL)
{
    DWORD count;
    DWORD len;
    char *mesA;
    BOOL written;
    int wlen = (int)wcslen(message);

    if (error)
        *error = 0;
    if (!wlen)
        return FALSE;
    if (WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), message, wlen, &count, NULL))
        return TRUE;

    /* Not a console: the same text in the OEM code page. */
    len = WideCharToMultiByte(GetOEMCP(), 0, message, wlen, NULL, 0, NULL, NULL);
    mesA = static_cast<char *>(malloc(len));
    if (!mesA) {
        if (error)
            *error = ERROR_NOT_ENOUGH_MEMORY;
        return FALSE;
    }
    WideCharToMultiByte(GetOEMCP(), 0, message, wlen, mesA, len, NULL, NULL);
    /* Only --help and --version report a failed write: after any other text
     * the exit code is 1 already. */
    written = WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), mesA, len, &count, NULL);
    if (error && (!written || count != len))
        *error = written ? ERROR_WRITE_FAULT : GetLastError();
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

/* The text of string `which`, or of the help (which then ends the line
 * itself), exit code 1. After it the err line of usage_then, if it has one,
 * else the hint (never after the help). */
[[noreturn]] static void fatal_text(int which, const char *line_function = NULL, const char *line = NULL)
{
    WCHAR msg[MESSAGE_SIZE];
    size_t len;

    load_message(which, msg, MESSAGE_SIZE, "fatal_string");
    len = wcslen(msg);
    /* A Windows console starts the next prompt on a line of its own; a Unix
     * shell does not, so on a console the line is ended here. */
    if (write_message(msg) && msg[len - 1] != '\n')
        output(WSTR("\n"));
    if (line_function)
        err_line(line_function, "%s", line);
    else if (which != STRING_USAGE)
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

void usage_then(const char *function, const char *format, ...)
{
    char line[1024];
    va_list args;

    line[0] = 0;
    if (ERR_ON(start)) {
        va_start(args, format);
        kivo_dbg_format(line, sizeof(line), format, args);
        va_end(args);
    }
    fatal_text(STRING_USAGE, function, line);
}

/* text on standard output, and exit code `code`; exit code 1 after an err
 * from function when it cannot be written, which names the cause as
 * coreutils does ("write error: No space left on device"). */
[[noreturn]] static void exit_after_writing(const WCHAR *text, UINT code, const char *function)
{
    DWORD error;

    write_message(text, &error);
    if (error) {
        const char *cause = error_cause(error);
        char capital[64];

        if (cause && strlen(cause) < sizeof(capital)) {
            strcpy(capital, cause);
            capital[0] = (char)(capital[0] - 'a' + 'A'); /* every cause begins with a small letter */
            err_line(function, "write error: %s\n", capital);
        } else {
            err_line(function, "write error: error %lu\n", (unsigned long)error);
        }
        ExitProcess(1);
    }
    ExitProcess(code);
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
    if (!loaded) {
        output(msg);
        ExitProcess(1);
    }
    exit_after_writing(msg, 0, "print_help");
}

void print_version(void)
{
    /* The version, then the copyright and the licence as a GNU program gives them. */
    exit_after_writing(WSTR("start (Kivo) " KIVO_VERSION "\n"
                            "Copyright (C) " KIVO_COPYRIGHT "\n"
                            "License MIT: <https://opensource.org/licenses/MIT>\n"
                            "This is free software: you are free to change and redistribute it.\n"
                            "There is NO WARRANTY, to the extent permitted by law.\n"),
                       0, "print_version");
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
