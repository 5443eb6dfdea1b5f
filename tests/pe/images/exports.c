/* What GetProcAddress gives an image is what its imports are bound to: the
 * runtime's functions (strlen, called with the image's 4-byte aligned stack),
 * and the runner's ExitProcess (EXIT_BY=ExitProcess, 4) and the runtime's exit
 * (6), both of which call the TLS callback with DLL_PROCESS_DETACH. */
#include "image.h"

IMPORT void *WINAPI GetModuleHandleW(const WCHAR *name);
IMPORT void *WINAPI GetProcAddress(void *module, const char *name);

typedef unsigned (*strlen_fn)(const char *text);
typedef void (*exit_fn)(int status);
typedef void(WINAPI *exit_process_fn)(unsigned code);

DWORD _tls_index;
__attribute__((section(".tls"))) int tls_value = 7;

static void WINAPI detach(void *module, DWORD reason, void *reserved)
{
    (void)module;
    (void)reserved;
    if (reason == 0)
        say("detach\n");
}

static const tls_callback callbacks[] = {detach, 0};
const struct tls_directory _tls_used = {&tls_value, &tls_value + 1, &_tls_index, callbacks, 0, 0};

int start(void)
{
    void *ucrtbase = GetModuleHandleW(L"ucrtbase.dll");
    strlen_fn length = (strlen_fn)GetProcAddress(ucrtbase, "strlen");
    exit_fn end = (exit_fn)GetProcAddress(ucrtbase, "exit");
    exit_process_fn exit_process = (exit_process_fn)GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "ExitProcess");
    if (!length || !end || !exit_process) {
        say(length ? "" : "no strlen\n");
        say(end ? "" : "no exit\n");
        say(exit_process ? "" : "no ExitProcess\n");
        return 1;
    }
    say("strlen ");
    say_number(length("start"));
    say("\n");
    WCHAR by[16];
    if (GetEnvironmentVariableW(L"EXIT_BY", by, 16) && by[0] == 'E')
        exit_process(4);
    end(6);
    return 1;
}
