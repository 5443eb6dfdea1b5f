/* An image that imports what the layer lacks, from DLLs it has and from one it
 * has not, and names beside real ones (wcslem beside wcslen, NtCurrentTea
 * beside NtCurrentTeb): the runner must refuse it naming every one. */
#include "image.h"

IMPORT void WINAPI Sleep(DWORD ms);
IMPORT BOOL WINAPI Beep(DWORD frequency, DWORD duration);
IMPORT long WINAPI RegCloseKey(void *key);
IMPORT unsigned wcslem(const WCHAR *text);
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
    say("it ran\n");
    ExitProcess(0);
}
