/* ntdll's bounded narrow formatter: -1 when the text does not fit (count bytes
 * written, no terminator); otherwise its length, terminated when there is room. */
#include <stdio.h>
#include <wchar.h>

#include <windows.h>

/* ntdll exports it as it is (ntdll_exports.cpp): an entry from PE code too. */
extern "C" KIVO_PE_ENTRY int _vsnprintf(char *buffer, size_t count, const char *format, va_list args)
{
    return __stdio_common_vsprintf(_CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION, buffer, count, format,
                                   NULL, args);
}
