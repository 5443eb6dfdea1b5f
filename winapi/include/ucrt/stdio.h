/* The universal C runtime's standard streams and printf family, as the Windows
 * build calls them in ucrtbase.dll; the runtime's own names through the import
 * table, as in string.h. The formatters take their behaviour from the options
 * word of each call. */
#ifndef KIVO_UCRT_STDIO_H
#define KIVO_UCRT_STDIO_H

#include <stdarg.h>
#include <stddef.h>

#define _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION 0x0001ULL
#define _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR 0x0002ULL
#define _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS 0x0004ULL

typedef struct _iobuf FILE;

extern "C" {
__declspec(dllimport) FILE *__cdecl __acrt_iob_func(unsigned index);
size_t __cdecl fwrite(const void *buffer, size_t size, size_t count, FILE *stream);

/* The locale argument is always null here: the runtime's current locale. */
int __cdecl __stdio_common_vsprintf(unsigned long long options, char *buffer, size_t count, const char *format,
                                    struct __crt_locale_pointers *locale, va_list args);
int __cdecl __stdio_common_vswprintf(unsigned long long options, wchar_t *buffer, size_t count,
                                     const wchar_t *format, struct __crt_locale_pointers *locale, va_list args);

/* Bounded narrow formatting without the guaranteed terminator (bound to ntdll). */
int __cdecl _vsnprintf(char *buffer, size_t count, const char *format, va_list args);

/* Counted wide formatting with the legacy wide specifiers (%s in a wide format
 * is a wide string); every failure gives -1. */
static inline int __cdecl swprintf(wchar_t *buffer, size_t count, const wchar_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = __stdio_common_vswprintf(_CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS, buffer, count, format, NULL,
                                       args);
    va_end(args);
    return ret < 0 ? -1 : ret;
}
}

#define stderr (__acrt_iob_func(2))

#endif
