/* The help text and the fatal reports, written to standard output. */
#include <stdlib.h>
#include <wchar.h>

#include "kivo/wstr.h"
#include "messages.h"
#include "settings.h"

KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

/* Room for the longest text of the table, the help text, and its terminator. */
#define MESSAGE_SIZE 2048

void output(const WCHAR *message)
{
    DWORD count;
    DWORD len;
    char *mesA;
    int wlen = (int)wcslen(message);

    if (!wlen)
        return;
    if (WriteConsoleW(GetStdHandle(STD_OUTPUT_HANDLE), message, wlen, &count, NULL))
        return;

    /* Not a console: the same text in the OEM code page. */
    len = WideCharToMultiByte(GetOEMCP(), 0, message, wlen, NULL, 0, NULL, NULL);
    mesA = static_cast<char *>(malloc(len));
    if (!mesA)
        return;
    WideCharToMultiByte(GetOEMCP(), 0, message, wlen, mesA, len, NULL, NULL);
    /* A failed write has nowhere else to be reported. */
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), mesA, len, &count, NULL);
    free(mesA);
}

/* Loads string `which`; an empty string and FALSE when the table has none.
 * The err names the function that asked, as if it had logged it itself. */
static BOOL load_message(int which, WCHAR *msg, int size, const char *caller)
{
    if (!LoadStringW(GetModuleHandleW(NULL), which, msg, size)) {
        if (KIVO_DBG_ON(__KIVO_DBCL_ERR, &__kivo_dbch_start))
            kivo_dbg_log(__KIVO_DBCL_ERR, &__kivo_dbch_start, caller, "LoadString failed, error %ld\n",
                         (long)GetLastError());
        msg[0] = 0;
        return FALSE;
    }
    return TRUE;
}

void fatal_string(int which)
{
    WCHAR msg[MESSAGE_SIZE];

    load_message(which, msg, MESSAGE_SIZE, "fatal_string");
    output(msg);
    ExitProcess(1);
}

void usage(void)
{
    fatal_string(STRING_USAGE);
}

void print_help(void)
{
    WCHAR msg[MESSAGE_SIZE];
    BOOL loaded = load_message(STRING_USAGE, msg, MESSAGE_SIZE, "print_help");

    output(msg);
    ExitProcess(loaded ? 0 : 1);
}

void print_version(void)
{
    output(WSTR("start (Kivo) " KIVO_VERSION "\n"));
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
    ExitProcess(1);
}

void fatal_string_error(int which, DWORD error_code, const WCHAR *filename)
{
    WCHAR msg[MESSAGE_SIZE];

    load_message(which, msg, MESSAGE_SIZE, "fatal_string_error");
    fatal_error(msg, error_code, filename);
}
