/* The export tables of kernel32, user32, shell32 and ucrtbase, for
 * GetProcAddress (module.cpp) and for the PE runner, which binds an image's
 * imports through it: every function of the layer a program may call, each
 * table in strcmp order of the names (the lookup is a binary search). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <shellapi.h>

#include "base/module.h"

extern "C" int WINAPI LoadStringW(HINSTANCE, UINT, LPWSTR, int);

namespace {

using kivo::export_entry;

const export_entry kernel32_exports[] = {
    KIVO_EXPORT(AssignProcessToJobObject),
    KIVO_EXPORT(CloseHandle),
    KIVO_EXPORT(CompareStringW),
    KIVO_EXPORT(CreateFileW),
    KIVO_EXPORT(CreateJobObjectA),
    KIVO_EXPORT(CreateProcessW),
    KIVO_EXPORT(DeleteProcThreadAttributeList),
    KIVO_EXPORT(ExitProcess),
    KIVO_EXPORT(FindClose),
    KIVO_EXPORT(FindFirstFileW),
    KIVO_EXPORT(FindNextFileW),
    KIVO_EXPORT(FormatMessageW),
    KIVO_EXPORT(GetACP),
    KIVO_EXPORT(GetBinaryTypeW),
    KIVO_EXPORT(GetCurrentDirectoryW),
    KIVO_EXPORT(GetCurrentProcess),
    KIVO_EXPORT(GetCurrentProcessId),
    KIVO_EXPORT(GetCurrentThreadId),
    KIVO_EXPORT(GetEnvironmentVariableW),
    KIVO_EXPORT(GetExitCodeProcess),
    KIVO_EXPORT(GetFileAttributesW),
    KIVO_EXPORT(GetFinalPathNameByHandleW),
    KIVO_EXPORT(GetFullPathNameW),
    KIVO_EXPORT(GetLastError),
    KIVO_EXPORT(GetModuleHandleW),
    KIVO_EXPORT(GetNumaHighestNodeNumber),
    KIVO_EXPORT(GetNumaNodeProcessorMaskEx),
    KIVO_EXPORT(GetOEMCP),
    KIVO_EXPORT(GetProcAddress),
    KIVO_EXPORT(GetProcessAffinityMask),
    KIVO_EXPORT(GetProcessHeap),
    KIVO_EXPORT(GetProcessId),
    KIVO_EXPORT(GetStdHandle),
    KIVO_EXPORT(GetTickCount),
    KIVO_EXPORT(HeapAlloc),
    KIVO_EXPORT(HeapFree),
    KIVO_EXPORT(HeapReAlloc),
    KIVO_EXPORT(InitializeProcThreadAttributeList),
    KIVO_EXPORT(IsBadStringPtrW),
    KIVO_EXPORT(LocalAlloc),
    KIVO_EXPORT(LocalFree),
    KIVO_EXPORT(MultiByteToWideChar),
    KIVO_EXPORT(NeedCurrentDirectoryForExePathW),
    KIVO_EXPORT(SetConsoleCtrlHandler),
    KIVO_EXPORT(SetInformationJobObject),
    KIVO_EXPORT(SetLastError),
    KIVO_EXPORT(SetProcessAffinityMask),
    KIVO_EXPORT(UpdateProcThreadAttribute),
    KIVO_EXPORT(WaitForSingleObject),
    KIVO_EXPORT(WideCharToMultiByte),
    KIVO_EXPORT(WriteConsoleW),
    KIVO_EXPORT(WriteFile),
};

const export_entry user32_exports[] = {
    KIVO_EXPORT(LoadStringW),
};

const export_entry shell32_exports[] = {
    KIVO_EXPORT(ShellExecuteExW),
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
    {kivo::layer_module::shell32, shell32_exports, sizeof(shell32_exports) / sizeof(shell32_exports[0])},
    {kivo::layer_module::ucrtbase, ucrtbase_exports, sizeof(ucrtbase_exports) / sizeof(ucrtbase_exports[0])},
    {}, /* the end */
};
