/* The export tables of kernel32, user32 and ucrtbase, for GetProcAddress
 * (module.cpp): the functions of the layer a program may look up by name. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "internal/module.h"

extern "C" int WINAPI LoadStringW(HINSTANCE, UINT, LPWSTR, int);

namespace {

using kivo::export_entry;

const export_entry kernel32_exports[] = {
    KIVO_EXPORT(CloseHandle),
    KIVO_EXPORT(CompareStringW),
    KIVO_EXPORT(ExitProcess),
    KIVO_EXPORT(FormatMessageW),
    KIVO_EXPORT(GetACP),
    KIVO_EXPORT(GetCurrentProcessId),
    KIVO_EXPORT(GetCurrentThreadId),
    KIVO_EXPORT(GetLastError),
    KIVO_EXPORT(GetModuleHandleW),
    KIVO_EXPORT(GetOEMCP),
    KIVO_EXPORT(GetProcAddress),
    KIVO_EXPORT(GetProcessHeap),
    KIVO_EXPORT(GetStdHandle),
    KIVO_EXPORT(GetTickCount),
    KIVO_EXPORT(HeapAlloc),
    KIVO_EXPORT(HeapFree),
    KIVO_EXPORT(HeapReAlloc),
    KIVO_EXPORT(IsBadStringPtrW),
    KIVO_EXPORT(LocalAlloc),
    KIVO_EXPORT(LocalFree),
    KIVO_EXPORT(MultiByteToWideChar),
    KIVO_EXPORT(SetLastError),
    KIVO_EXPORT(WideCharToMultiByte),
    KIVO_EXPORT(WriteConsoleW),
    KIVO_EXPORT(WriteFile),
};

const export_entry user32_exports[] = {
    KIVO_EXPORT(LoadStringW),
};

/* The C library's own functions behind small ones of ours: an address of
 * ours in the table is fixed at load time without looking a symbol up. */
void crt_free(void *p) { free(p); }
char *crt_getenv(const char *name) { return getenv(name); }
void *crt_malloc(size_t size) { return malloc(size); }

const export_entry ucrtbase_exports[] = {
    KIVO_EXPORT(__stdio_common_vsprintf),
    KIVO_EXPORT(__stdio_common_vswprintf),
    KIVO_EXPORT(_strdup),
    KIVO_EXPORT(_wcsdup),
    {"free", KIVO_EXPORT_FN(crt_free)},
    {"getenv", KIVO_EXPORT_FN(crt_getenv)},
    {"malloc", KIVO_EXPORT_FN(crt_malloc)},
};

} // namespace

extern "C" const kivo::module_exports kivo_layer_exports[] = {
    {kivo::layer_module::kernel32, kernel32_exports, sizeof(kernel32_exports) / sizeof(kernel32_exports[0])},
    {kivo::layer_module::user32, user32_exports, sizeof(user32_exports) / sizeof(user32_exports[0])},
    {kivo::layer_module::ucrtbase, ucrtbase_exports, sizeof(ucrtbase_exports) / sizeof(ucrtbase_exports[0])},
    {}, /* the end; shell32 exports nothing */
};
