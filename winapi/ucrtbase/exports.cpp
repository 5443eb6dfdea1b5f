/* ucrtbase's exports: the runtime's start-up (startup.cpp), its formatters and
 * WCHAR strings (the base's), and the C library's own functions. They are
 * cdecl; each is a small function here that, on i386, re-aligns the stack on
 * entry from PE code before it calls the function (KIVO_PE_ENTRY). Being ours,
 * their addresses in the table are fixed at load time without looking a
 * symbol up. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <windows.h>

#include "internal/exports.h"

extern "C" {
// Gives PE code its way into the C runtime: a wrapper for each exported name, and a constant table
// pairing names with wrappers. The CRT macro writes most wrappers; the stream lookup and exit are
// spelled out by hand. A wrapper passes its arguments on unchanged and hands back the result. A
// new export needs both a wrapper and a table entry.
int __cdecl _configure_wide_argv(int mode);
// Names declared extern "C" carry no parameter types, so the linker will not notice a declaration
// here that stops matching its definition in startup.cpp.
int __cdecl _initialize_wide_environment(void);
WCHAR **__cdecl _get_initial_wide_environment(void);
void __cdecl _set_app_type(int type);
}

namespace {

// CRT(int, strcmp, (const char *a, const char *b), (a, b)) defines crt_strcmp, which returns
// ::strcmp(a, b). The parentheses keep each list one macro argument; the parameter types pick the
// overload, char16_t and not wchar_t for the wcs names.
#define CRT(ret, name, params, args) \
    KIVO_PE_ENTRY ret __cdecl crt_##name params { return ::name args; }

// The formatters take a va_list, not an ellipsis, so a plain function can forward it.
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
    // The index is unsigned: a negative one arrives as a large number and gets null, as 3 does.
    return index == 0 ? stdin : index == 1 ? stdout : index == 2 ? stderr : nullptr;
}

// Not made by CRT, which has no place for [[noreturn]] and would put a return before a call that
// does not come back.
[[noreturn]] KIVO_PE_ENTRY void __cdecl crt_exit(int status) { ::exit(status); }

// CRT_EXPORT(malloc) exports crt_malloc under the plain name "malloc".
#define CRT_EXPORT(f) KIVO_EXPORT_AS(#f, crt_##f)

// The names stand in byte order, underscores before lower-case letters; keep that order when
// adding one. A wrapper without an entry still compiles but is not exported.
constexpr kivo::export_entry entries[] = {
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

} // namespace

// The table is a template argument, so it has to stay a constant with static storage.
const kivo::module_exports kivo::ucrtbase_exports = kivo::exports_of<entries>(kivo::layer_module::ucrtbase);
