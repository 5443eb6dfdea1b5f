/* TLS callbacks: both called in order with DLL_PROCESS_ATTACH before the
 * entry point, with the image's base and the thread's block in place, and
 * with DLL_PROCESS_DETACH at exit, whether the entry point returns (3) or
 * calls ExitProcess (4, with TLS_EXIT set), once. */
#include "image.h"

DWORD _tls_index = 0x5a5a;
__attribute__((section(".tls"))) int tls_value = 7;

static void WINAPI first(void *module, DWORD reason, void *reserved)
{
    (void)reserved;
    int *value = tls_block(_tls_index);
    say(reason == 1 ? "attach first" : reason == 0 ? "detach first" : "other first");
    say(module == __ImageBase ? "" : " (not the image's base)");
    say(value && *value == 7 ? "\n" : " (no block)\n");
}

static void WINAPI second(void *module, DWORD reason, void *reserved)
{
    (void)module;
    (void)reserved;
    say(reason == 1 ? "attach second\n" : reason == 0 ? "detach second\n" : "other second\n");
}

static const tls_callback callbacks[] = {first, second, 0};
const struct tls_directory _tls_used = {&tls_value, &tls_value + 1, &_tls_index, callbacks, 0, 0};

int start(void)
{
    WCHAR value[8];
    say("entry\n");
    if (GetEnvironmentVariableW(L"TLS_EXIT", value, 8))
        ExitProcess(4);
    return 3;
}
