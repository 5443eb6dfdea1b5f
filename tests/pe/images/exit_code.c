/* An exit code as EXIT_CODE gives it (hexadecimal), by the way EXIT_BY says:
 * returned from the entry point (the default), ExitProcess, or the runtime's
 * exit. */
#include "image.h"

IMPORT void *WINAPI GetModuleHandleW(const WCHAR *name);
IMPORT void *WINAPI GetProcAddress(void *module, const char *name);

typedef void (*exit_fn)(int status);

int start(void)
{
    WCHAR text[16], by[16];
    unsigned code = 0;
    if (GetEnvironmentVariableW(L"EXIT_CODE", text, 16))
        for (const WCHAR *c = text; *c; c++)
            code = code << 4 | (unsigned)(*c <= '9' ? *c - '0' : (*c | 0x20) - 'a' + 10);
    if (!GetEnvironmentVariableW(L"EXIT_BY", by, 16))
        by[0] = 0;
    if (by[0] == 'E')
        ExitProcess(code);
    if (by[0] == 'e')
        ((exit_fn)GetProcAddress(GetModuleHandleW(L"ucrtbase.dll"), "exit"))((int)code);
    return (int)code;
}
