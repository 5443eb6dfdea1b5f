/* The thread and process environment blocks as the documentation lays them
 * out: what the entry point reads (the running image's base address) and what
 * the runtime reads at start-up under the PE runner (the command line). */
#ifndef KIVO_WINAPI_WINTERNL_H
#define KIVO_WINAPI_WINTERNL_H

typedef struct _UNICODE_STRING {
    USHORT Length;        /* in bytes, without a terminator */
    USHORT MaximumLength; /* in bytes */
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;

typedef struct _RTL_USER_PROCESS_PARAMETERS {
    BYTE Reserved1[16];
    PVOID Reserved2[10];
    UNICODE_STRING ImagePathName;
    UNICODE_STRING CommandLine;
} RTL_USER_PROCESS_PARAMETERS, *PRTL_USER_PROCESS_PARAMETERS;

typedef struct _PEB {
    BYTE Reserved1[2];
    BYTE BeingDebugged;
    BYTE Reserved2[1];
    PVOID Reserved3[2]; /* [1] is the image base address */
    PVOID Ldr;
    PRTL_USER_PROCESS_PARAMETERS ProcessParameters;
} PEB, *PPEB;

/* Reserved1 begins with the thread information block: [0] the exception list,
 * [1] and [2] the stack's base and limit, [6] the block's own address (what
 * fs:[0x18] gives on i386). */
typedef struct _TEB {
    PVOID Reserved1[12];
    PPEB ProcessEnvironmentBlock;
} TEB, *PTEB;

WINBASEAPI PTEB WINAPI NtCurrentTeb(void);

#endif
