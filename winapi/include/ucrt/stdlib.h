/* The universal C runtime's heap, environment, exit and start-up variables, as
 * the Windows build calls them in ucrtbase.dll; the runtime's own names through
 * the import table, as in string.h. */
#ifndef KIVO_UCRT_STDLIB_H
#define KIVO_UCRT_STDLIB_H

#include <stddef.h>

extern "C" {
void *__cdecl malloc(size_t size);
void *__cdecl realloc(void *block, size_t size);
void __cdecl free(void *block);
char *__cdecl getenv(const char *name);
__declspec(noreturn) void __cdecl exit(int status);

__declspec(dllimport) int *__cdecl __p___argc(void);
__declspec(dllimport) wchar_t ***__cdecl __p___wargv(void);
}

#endif
