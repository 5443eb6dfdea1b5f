/* The C runtime's start-up variables, as the native build provides them. */
#ifndef KIVO_CRT_STDLIB_H
#define KIVO_CRT_STDLIB_H

#include_next <stdlib.h>

extern "C" {
int *__p___argc(void);
char16_t ***__p___wargv(void);
}

#endif
