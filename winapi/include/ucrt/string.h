/* The universal C runtime's string and memory functions, narrow and wide, as the
 * Windows build calls them in ucrtbase.dll: the wide set is the one the native
 * build declares for WCHAR. The runtime's own names are called through the
 * import table; the standard functions, which GCC also knows as built-ins, stay
 * plain declarations and reach the DLL through the import library's stubs. */
#ifndef KIVO_UCRT_STRING_H
#define KIVO_UCRT_STRING_H

#include <stddef.h>

extern "C" {
void *__cdecl memcpy(void *dst, const void *src, size_t count);
void *__cdecl memmove(void *dst, const void *src, size_t count);
void *__cdecl memset(void *dst, int c, size_t count);
int __cdecl memcmp(const void *a, const void *b, size_t count);

size_t __cdecl strlen(const char *str);
int __cdecl strcmp(const char *a, const char *b);
char *__cdecl strcpy(char *dst, const char *src);
char *__cdecl strchr(const char *str, int c); /* the built-in's type: no const overload */
size_t __cdecl strcspn(const char *str, const char *reject);
__declspec(dllimport) char *__cdecl _strdup(const char *str);

size_t __cdecl wcslen(const wchar_t *str);
int __cdecl wcscmp(const wchar_t *a, const wchar_t *b);
int __cdecl wcsncmp(const wchar_t *a, const wchar_t *b, size_t count);
wchar_t *__cdecl wcscpy(wchar_t *dst, const wchar_t *src);
wchar_t *__cdecl wcsncpy(wchar_t *dst, const wchar_t *src, size_t count);
wchar_t *__cdecl wcscat(wchar_t *dst, const wchar_t *src);
const wchar_t *__cdecl wcschr(const wchar_t *str, wchar_t c);
const wchar_t *__cdecl wcsrchr(const wchar_t *str, wchar_t c);
size_t __cdecl wcscspn(const wchar_t *str, const wchar_t *reject);
const wchar_t *__cdecl wcspbrk(const wchar_t *str, const wchar_t *accept);
__declspec(dllimport) wchar_t *__cdecl _wcsdup(const wchar_t *str);
}

/* The wide searches give back the constness of the string they were given,
 * also where a header includes this one inside its own extern "C" block. */
extern "C++" {
inline wchar_t *__cdecl wcschr(wchar_t *str, wchar_t c)
{
    return const_cast<wchar_t *>(wcschr(static_cast<const wchar_t *>(str), c));
}
inline wchar_t *__cdecl wcsrchr(wchar_t *str, wchar_t c)
{
    return const_cast<wchar_t *>(wcsrchr(static_cast<const wchar_t *>(str), c));
}
inline wchar_t *__cdecl wcspbrk(wchar_t *str, const wchar_t *accept)
{
    return const_cast<wchar_t *>(wcspbrk(static_cast<const wchar_t *>(str), accept));
}
}

#endif
