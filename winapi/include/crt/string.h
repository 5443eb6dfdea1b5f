/* The C runtime's narrow duplicate, as the native build provides it. */
#ifndef KIVO_CRT_STRING_H
#define KIVO_CRT_STRING_H

#include_next <string.h>

extern "C" char *_strdup(const char *s);

#endif
