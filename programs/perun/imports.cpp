/* What an image may import, DLL by DLL: the layer's functions under their
 * Windows names. The Win32 functions are the layer's exports, from the tables
 * GetProcAddress searches (kernel32/module_exports.cpp), bound as they are
 * (stdcall, and re-aligning the stack on entry: WINAPI on i386), but for
 * ExitProcess, which is the runner's; the C runtime's are cdecl and are bound
 * to small functions here that re-align the stack before they call the layer
 * or the C library (tables in strcmp order: the search is binary, and a name
 * is found only where it stands whole). */
#include "imports.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include "base/text.h"

/* The records an image shares with the layer, laid out as on 32-bit Windows. */
static_assert(sizeof(void *) == 4, "the PE runner is a 32-bit program");
static_assert(sizeof(STARTUPINFOW) == 68 && sizeof(STARTUPINFOEXW) == 72);
static_assert(sizeof(PROCESS_INFORMATION) == 16 && sizeof(SECURITY_ATTRIBUTES) == 12);
static_assert(sizeof(SHELLEXECUTEINFOW) == 60 && sizeof(WIN32_FIND_DATAW) == 592);
static_assert(offsetof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, IoInfo) == 48 &&
              sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 112);
static_assert(offsetof(TEB, ProcessEnvironmentBlock) == 0x30 && offsetof(PEB, ProcessParameters) == 0x10 &&
              offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine) == 0x40);

extern "C" {
int __cdecl _configure_wide_argv(int mode);
int __cdecl _initialize_wide_environment(void);
WCHAR **__cdecl _get_initial_wide_environment(void);
void __cdecl _set_app_type(int type);
}

namespace {

using kivo::export_entry;

#define EXPORT(f) {#f, KIVO_EXPORT_FN(f)}

/* ---- the C runtime: cdecl, entered with the stack re-aligned ---- */

#define CRT(ret, name, params, args) \
    KIVO_PE_ENTRY ret __cdecl crt_##name params { return ::name args; }

CRT(int, _vsnprintf, (char *b, size_t n, const char *f, va_list a), (b, n, f, a))
CRT(int, __stdio_common_vsprintf, (unsigned long long o, char *b, size_t n, const char *f, _locale_t l, va_list a),
    (o, b, n, f, l, a))
CRT(int, __stdio_common_vswprintf,
    (unsigned long long o, char16_t *b, size_t n, const char16_t *f, _locale_t l, va_list a), (o, b, n, f, l, a))
CRT(int, _configure_wide_argv, (int mode), (mode))
CRT(int, _initialize_wide_environment, (void), ())
CRT(WCHAR **, _get_initial_wide_environment, (void), ())
CRT(void, _set_app_type, (int type), (type))
CRT(int *, __p___argc, (void), ())
CRT(char16_t ***, __p___wargv, (void), ())
CRT(char *, _strdup, (const char *s), (s))
CRT(char16_t *, _wcsdup, (const char16_t *s), (s))
CRT(void *, malloc, (size_t n), (n))
CRT(void *, calloc, (size_t n, size_t size), (n, size))
CRT(void *, realloc, (void *p, size_t n), (p, n))
CRT(void, free, (void *p), (p))
CRT(char *, getenv, (const char *name), (name))
CRT(size_t, fwrite, (const void *p, size_t size, size_t n, FILE *f), (p, size, n, f))
CRT(void *, memcpy, (void *d, const void *s, size_t n), (d, s, n))
CRT(void *, memmove, (void *d, const void *s, size_t n), (d, s, n))
CRT(void *, memset, (void *d, int c, size_t n), (d, c, n))
CRT(int, memcmp, (const void *a, const void *b, size_t n), (a, b, n))
CRT(size_t, strlen, (const char *s), (s))
CRT(int, strcmp, (const char *a, const char *b), (a, b))
CRT(char *, strcpy, (char *d, const char *s), (d, s))
CRT(const char *, strchr, (const char *s, int c), (s, c))
CRT(size_t, strcspn, (const char *s, const char *reject), (s, reject))
CRT(size_t, wcslen, (const char16_t *s), (s))
CRT(int, wcscmp, (const char16_t *a, const char16_t *b), (a, b))
CRT(int, wcsncmp, (const char16_t *a, const char16_t *b, size_t n), (a, b, n))
CRT(char16_t *, wcscpy, (char16_t *d, const char16_t *s), (d, s))
CRT(char16_t *, wcsncpy, (char16_t *d, const char16_t *s, size_t n), (d, s, n))
CRT(char16_t *, wcscat, (char16_t *d, const char16_t *s), (d, s))
CRT(const char16_t *, wcschr, (const char16_t *s, char16_t c), (s, c))
CRT(const char16_t *, wcsrchr, (const char16_t *s, char16_t c), (s, c))
CRT(size_t, wcscspn, (const char16_t *s, const char16_t *reject), (s, reject))
CRT(const char16_t *, wcspbrk, (const char16_t *s, const char16_t *accept), (s, accept))

/* The runtime's standard streams are the C library's. */
KIVO_PE_ENTRY FILE *__cdecl crt___acrt_iob_func(unsigned index)
{
    return index == 0 ? stdin : index == 1 ? stdout : index == 2 ? stderr : nullptr;
}

/* The runtime's exit flushes its streams: ExitProcess does. */
[[noreturn]] KIVO_PE_ENTRY void __cdecl crt_exit(int status) { perun::exit_process((UINT)status); }

#define CRT_EXPORT(f) {#f, KIVO_EXPORT_FN(crt_##f)}

const export_entry ntdll[] = {
    EXPORT(NtCurrentTeb),
    CRT_EXPORT(_vsnprintf),
};

const export_entry ucrtbase[] = {
    CRT_EXPORT(__acrt_iob_func),
    CRT_EXPORT(__p___argc),
    CRT_EXPORT(__p___wargv),
    CRT_EXPORT(__stdio_common_vsprintf),
    CRT_EXPORT(__stdio_common_vswprintf),
    CRT_EXPORT(_configure_wide_argv),
    CRT_EXPORT(_get_initial_wide_environment),
    CRT_EXPORT(_initialize_wide_environment),
    CRT_EXPORT(_set_app_type),
    CRT_EXPORT(_strdup),
    CRT_EXPORT(_wcsdup),
    CRT_EXPORT(calloc),
    CRT_EXPORT(exit),
    CRT_EXPORT(free),
    CRT_EXPORT(fwrite),
    CRT_EXPORT(getenv),
    CRT_EXPORT(malloc),
    CRT_EXPORT(memcmp),
    CRT_EXPORT(memcpy),
    CRT_EXPORT(memmove),
    CRT_EXPORT(memset),
    CRT_EXPORT(realloc),
    CRT_EXPORT(strchr),
    CRT_EXPORT(strcmp),
    CRT_EXPORT(strcpy),
    CRT_EXPORT(strcspn),
    CRT_EXPORT(strlen),
    CRT_EXPORT(wcscat),
    CRT_EXPORT(wcschr),
    CRT_EXPORT(wcscmp),
    CRT_EXPORT(wcscpy),
    CRT_EXPORT(wcscspn),
    CRT_EXPORT(wcslen),
    CRT_EXPORT(wcsncmp),
    CRT_EXPORT(wcsncpy),
    CRT_EXPORT(wcspbrk),
    CRT_EXPORT(wcsrchr),
};

/* A DLL: the layer's own, whose Win32 functions GetProcAddress finds as any
 * program of the layer would (stdcall, re-aligning: WINAPI on i386), or one of
 * the C runtime, whose functions are the wrappers above. */
struct dll {
    const char16_t *name;        /* lower case, without ".dll" */
    const export_entry *entries; /* NULL: the layer's table of the module, once looked for */
    size_t count;
    kivo::layer_module module;
};

#define DLL(t) {u## #t, t, sizeof(t) / sizeof(t[0]), kivo::layer_module::t}
dll dlls[] = {{u"kernel32", nullptr, 0, kivo::layer_module::kernel32},
              {u"user32", nullptr, 0, kivo::layer_module::user32},
              {u"shell32", nullptr, 0, kivo::layer_module::shell32},
              DLL(ntdll),
              DLL(ucrtbase)};

} // namespace

namespace perun {

const void *find_dll(std::string_view name)
{
    char16_t wide[64];
    if (name.size() >= sizeof(wide) / sizeof(wide[0]))
        return nullptr;
    size_t len = 0;
    for (char c : name)
        wide[len++] = (unsigned char)c; /* the layer's DLL names are ASCII: no other byte matches one */
    std::u16string_view view(wide, len);
    if (len > 4 && kivo::equal_ignore_case(view.substr(len - 4), u".dll"))
        view.remove_suffix(4);
    for (dll &d : dlls)
        if (kivo::equal_ignore_case(view, d.name))
            return &d;
    return nullptr;
}

FARPROC find_export(const void *dll_handle, std::string_view name)
{
    dll *d = static_cast<dll *>(const_cast<void *>(dll_handle));
    if (d->module == kivo::layer_module::kernel32 && name == "ExitProcess")
        return KIVO_EXPORT_FN(exit_process);
    if (!d->entries)
        for (const kivo::module_exports *t = kivo_layer_exports; t->entries; t++)
            if (t->module == d->module) {
                d->entries = t->entries;
                d->count = t->count;
            }
    /* the file's name, whose NUL follows it */
    const export_entry *end = d->entries + d->count;
    const export_entry *e = std::lower_bound(d->entries, end, name.data(),
                                             [](const export_entry &x, const char *n) { return strcmp(x.name, n) < 0; });
    return e != end && !strcmp(e->name, name.data()) ? e->fn : nullptr;
}

} // namespace perun
