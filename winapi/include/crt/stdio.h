/* The platform's bounded narrow formatter (ntdll) in the native build. */
#ifndef KIVO_CRT_STDIO_H
#define KIVO_CRT_STDIO_H

#include_next <stdio.h>
#include <stdarg.h>

extern "C" int _vsnprintf(char *buffer, size_t count, const char *format, va_list args);

#endif
