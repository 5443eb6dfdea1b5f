/* The universal C runtime's wide strings (declared with the narrow ones) and its
 * wide formatter (with the printf family), as the Windows build calls them. */
#ifndef KIVO_UCRT_WCHAR_H
#define KIVO_UCRT_WCHAR_H

#include <stdio.h>
#include <string.h>

#endif
