/* Shell execution requests (shell32). */
#ifndef KIVO_WINAPI_SHELLAPI_H
#define KIVO_WINAPI_SHELLAPI_H

#include <windows.h>

/* What ShellExecuteExW makes of the mask on this system: */
#define SEE_MASK_DEFAULT 0x00000000
/* honoured: lpClass names the desktop application ("id" or "id.desktop") that opens the file */
#define SEE_MASK_CLASSNAME 0x00000001
/* not supported (there is no registry): only its CLASSNAME bit takes effect */
#define SEE_MASK_CLASSKEY 0x00000003
/* not supported: ignored with a fixme */
#define SEE_MASK_IDLIST 0x00000004
/* honoured: hProcess receives a waitable handle of the started process (a
 * desktop application is then always spawned, never activated over D-Bus) */
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
/* accepted: every request completes before the call returns anyway */
#define SEE_MASK_NOASYNC 0x00000100
#define SEE_MASK_FLAG_DDEWAIT SEE_MASK_NOASYNC
/* accepted: no dialog is ever shown; failures only set the last error */
#define SEE_MASK_FLAG_NO_UI 0x00000400
/* accepted: a console program shares the caller's terminal with or without it */
#define SEE_MASK_NO_CONSOLE 0x00008000

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_DDETIMEOUT 28
#define SE_ERR_DDEFAIL 29
#define SE_ERR_NOASSOC 31

typedef struct _SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void *lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    union {
        HANDLE hIcon;
        HANDLE hMonitor;
    } DUMMYUNIONNAME;
    HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

WINBASEAPI BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW *pExecInfo);

#endif
