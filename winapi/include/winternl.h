/* The little of the thread and process environment blocks that the entry point
 * reads: the running image's base address. */
#ifndef KIVO_WINAPI_WINTERNL_H
#define KIVO_WINAPI_WINTERNL_H

typedef struct _PEB {
    BYTE Reserved1[2];
    BYTE BeingDebugged;
    BYTE Reserved2[1];
    PVOID Reserved3[2]; /* [1] is the image base address */
} PEB, *PPEB;

typedef struct _TEB {
    PVOID Reserved1[12];
    PPEB ProcessEnvironmentBlock;
} TEB, *PTEB;

WINBASEAPI PTEB WINAPI NtCurrentTeb(void);

#endif
