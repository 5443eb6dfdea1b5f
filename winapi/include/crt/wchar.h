/* The C runtime's wide string functions for WCHAR (char16_t) in the native build,
 * beside the C library's own wchar_t ones. Implemented in winapi/base. */
#ifndef KIVO_CRT_WCHAR_H
#define KIVO_CRT_WCHAR_H

#include_next <wchar.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

typedef struct __kivo_locale *_locale_t;

#define _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION 0x0001ULL
#define _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR 0x0002ULL
#define _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS 0x0004ULL

extern "C" {
size_t __kivo_wcslen(const char16_t *s);
int __stdio_common_vswprintf(unsigned long long options, char16_t *str, size_t len, const char16_t *format,
                             _locale_t locale, va_list args);
int __stdio_common_vsprintf(unsigned long long options, char *str, size_t len, const char *format,
                            _locale_t locale, va_list args);
char16_t *_wcsdup(const char16_t *s);
}

size_t wcslen(const char16_t *s);
int wcscmp(const char16_t *a, const char16_t *b);
int wcsncmp(const char16_t *a, const char16_t *b, size_t n);
char16_t *wcscpy(char16_t *dst, const char16_t *src);
char16_t *wcsncpy(char16_t *dst, const char16_t *src, size_t n);
char16_t *wcscat(char16_t *dst, const char16_t *src);
const char16_t *wcschr(const char16_t *s, char16_t c);
char16_t *wcschr(char16_t *s, char16_t c);
const char16_t *wcsrchr(const char16_t *s, char16_t c);
char16_t *wcsrchr(char16_t *s, char16_t c);
size_t wcscspn(const char16_t *s, const char16_t *reject);
const char16_t *wcspbrk(const char16_t *s, const char16_t *accept);
char16_t *wcspbrk(char16_t *s, const char16_t *accept);

/* The counted wide formatter with the runtime's legacy wide specifiers (%s is a
 * wide string in a wide format). */
int swprintf(char16_t *buffer, size_t count, const char16_t *format, ...);

#endif
