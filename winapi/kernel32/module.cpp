/* Modules: the program (its synthesized image) and the layer's libraries, each
 * with an explicit export table. Nothing here traces: the debug channels bind
 * their primitives through GetModuleHandleW and GetProcAddress. */
#include <mutex>
#include <stdlib.h>
#include <string.h>

#include <stdio.h>
#include <wchar.h>

#include "internal/module.h"
#include "internal/text.h"

extern "C" int WINAPI LoadStringW(HINSTANCE, UINT, LPWSTR, int);

namespace {

struct export_entry {
    const char *name;
    FARPROC fn;
};

#define fp(f) reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f))

const export_entry ntdll_exports[] = {
    {"NtCurrentTeb", fp(NtCurrentTeb)},
    {"_vsnprintf", fp(_vsnprintf)},
};

const export_entry kernel32_exports[] = {
    {"CloseHandle", fp(CloseHandle)},
    {"CompareStringW", fp(CompareStringW)},
    {"ExitProcess", fp(ExitProcess)},
    {"FormatMessageW", fp(FormatMessageW)},
    {"GetACP", fp(GetACP)},
    {"GetCurrentProcessId", fp(GetCurrentProcessId)},
    {"GetCurrentThreadId", fp(GetCurrentThreadId)},
    {"GetLastError", fp(GetLastError)},
    {"GetModuleHandleW", fp(GetModuleHandleW)},
    {"GetOEMCP", fp(GetOEMCP)},
    {"GetProcAddress", fp(GetProcAddress)},
    {"GetProcessHeap", fp(GetProcessHeap)},
    {"GetStdHandle", fp(GetStdHandle)},
    {"GetTickCount", fp(GetTickCount)},
    {"HeapAlloc", fp(HeapAlloc)},
    {"HeapFree", fp(HeapFree)},
    {"HeapReAlloc", fp(HeapReAlloc)},
    {"IsBadStringPtrW", fp(IsBadStringPtrW)},
    {"LocalAlloc", fp(LocalAlloc)},
    {"LocalFree", fp(LocalFree)},
    {"MultiByteToWideChar", fp(MultiByteToWideChar)},
    {"SetLastError", fp(SetLastError)},
    {"WideCharToMultiByte", fp(WideCharToMultiByte)},
    {"WriteConsoleW", fp(WriteConsoleW)},
    {"WriteFile", fp(WriteFile)},
};

const export_entry user32_exports[] = {
    {"LoadStringW", fp(LoadStringW)},
};

/* The C library's own functions behind small ones of ours: an address of
 * ours in the table is fixed at load time without looking a symbol up. */
void crt_free(void *p) { free(p); }
char *crt_getenv(const char *name) { return getenv(name); }
void *crt_malloc(size_t size) { return malloc(size); }

const export_entry ucrtbase_exports[] = {
    {"__stdio_common_vsprintf", fp(__stdio_common_vsprintf)},
    {"__stdio_common_vswprintf", fp(__stdio_common_vswprintf)},
    {"_strdup", fp(_strdup)},
    {"_wcsdup", fp(_wcsdup)},
    {"free", fp(crt_free)},
    {"getenv", fp(crt_getenv)},
    {"malloc", fp(crt_malloc)},
};

/* A module of the layer. Its HMODULE is the address of its record. */
struct module {
    const char16_t *name; /* lower case, without ".dll" */
    const export_entry *exports;
    size_t count;
    export_entry *extra; /* registered exports, searched first */
    size_t extra_count;
};

template <size_t N> constexpr module make_module(const char16_t *name, const export_entry (&table)[N])
{
    return {name, table, N, nullptr, 0};
}

module modules[] = {
    make_module(u"ntdll", ntdll_exports),       make_module(u"kernel32", kernel32_exports),
    make_module(u"user32", user32_exports),     {u"shell32", nullptr, 0, nullptr, 0},
    make_module(u"ucrtbase", ucrtbase_exports),
};

std::mutex extra_lock;

/* The module a name denotes: its last path component, without case, with or
 * without ".dll". */
module *find_module(const char16_t *name, size_t len)
{
    size_t start = len;
    while (start && name[start - 1] != u'\\' && name[start - 1] != u'/')
        start--;
    name += start;
    len -= start;
    static const char16_t dll[] = u".dll";
    if (len > 4 && kivo::equal_ignore_case(std::u16string_view(name + len - 4, 4), dll))
        len -= 4;
    for (module &m : modules)
        if (kivo::equal_ignore_case(std::u16string_view(name, len), m.name))
            return &m;
    return nullptr;
}

/* Export names are short: compared here rather than through the C library,
 * whose strcmp would be bound at the first lookup. */
bool same_name(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b;
}

module *module_of(HMODULE h)
{
    for (module &m : modules)
        if (reinterpret_cast<HMODULE>(&m) == h)
            return &m;
    return nullptr;
}

} // namespace

namespace kivo {

void register_export(const char *module_name, const char *name, FARPROC fn)
{
    char16_t wide[64];
    size_t len = strlen(module_name);
    if (len >= sizeof(wide) / sizeof(wide[0]))
        return;
    for (size_t i = 0; i < len; i++)
        wide[i] = (unsigned char)module_name[i];
    module *m = find_module(wide, len);
    if (!m || !name)
        return;

    std::lock_guard<std::mutex> guard(extra_lock);
    for (size_t i = 0; i < m->extra_count; i++) {
        if (strcmp(m->extra[i].name, name))
            continue;
        if (fn) {
            m->extra[i].fn = fn;
        } else {
            free(const_cast<char *>(m->extra[i].name));
            m->extra[i] = m->extra[--m->extra_count];
        }
        return;
    }
    if (!fn)
        return;
    char *copy = strdup(name);
    void *grown = copy ? realloc(m->extra, (m->extra_count + 1) * sizeof(*m->extra)) : nullptr;
    if (!grown) {
        free(copy);
        return;
    }
    m->extra = static_cast<export_entry *>(grown);
    m->extra[m->extra_count++] = {copy, fn};
}

} // namespace kivo

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (!lpModuleName)
        return kivo::program_module();
    size_t len = 0;
    while (lpModuleName[len])
        len++;
    if (module *m = find_module(lpModuleName, len))
        return reinterpret_cast<HMODULE>(m);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return NULL;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (!hModule || hModule == kivo::program_module()) {
        SetLastError(ERROR_PROC_NOT_FOUND); /* the program exports nothing */
        return NULL;
    }
    module *m = module_of(hModule);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    if (reinterpret_cast<uintptr_t>(lpProcName) >> 16 == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND); /* ordinals: the layer has none */
        return NULL;
    }
    {
        std::lock_guard<std::mutex> guard(extra_lock);
        for (size_t i = 0; i < m->extra_count; i++)
            if (same_name(m->extra[i].name, lpProcName))
                return m->extra[i].fn;
    }
    for (size_t i = 0; i < m->count; i++)
        if (same_name(m->exports[i].name, lpProcName))
            return m->exports[i].fn;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NULL;
}
