/* An image that imports what the layer lacks, from DLLs it has and from one it
 * has not, names beside real ones (wcslem beside wcslen, NtCurrentTea beside
 * NtCurrentTeb) and one of 300 bytes: the runner must refuse it naming every
 * one. */
#include "image.h"

IMPORT void WINAPI Sleep(DWORD ms);
IMPORT BOOL WINAPI Beep(DWORD frequency, DWORD duration);
IMPORT long WINAPI RegCloseKey(void *key);
IMPORT unsigned wcslem(const WCHAR *text);
/* 300 bytes: a_name_of_three_hundred_bytes_ ten times */
#define TEN(x) x##x##x##x##x##x##x##x##x##x
#define LONG_NAME TEN(a_name_of_three_hundred_bytes_)
IMPORT unsigned LONG_NAME(void);
IMPORT void *WINAPI NtCurrentTea(void);
IMPORT BOOL WINAPI IsUserAnAdmin(void); /* by ordinal (missing.def) */

void *volatile sink[8];

void start(void)
{
    sink[0] = (void *)Sleep;
    sink[1] = (void *)Beep;
    sink[2] = (void *)RegCloseKey;
    sink[3] = (void *)wcslem;
    sink[4] = (void *)NtCurrentTea;
    sink[5] = (void *)IsUserAnAdmin;
    sink[6] = (void *)LONG_NAME;
    say("it ran\n");
    ExitProcess(0);
}
