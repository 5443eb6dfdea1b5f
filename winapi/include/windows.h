/* The subset of the Windows API that this project's programs use, as the native
 * build provides it on POSIX. Declared from the documented contracts; the
 * implementations live under winapi/<library>/. */
#ifndef KIVO_WINAPI_WINDOWS_H
#define KIVO_WINAPI_WINDOWS_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* Calling conventions. The 64-bit build has one. On i386 (the layer a PE image
 * is bound to) the Win32 functions are stdcall and the C runtime's cdecl, as
 * Windows has them; PE code keeps the stack 4-byte aligned, so every entry
 * from it re-aligns to the 16 bytes Linux i386 code expects. */
#if defined(__i386__)
#define KIVO_PE_ENTRY __attribute__((force_align_arg_pointer))
/* The attributes are part of the type, so definitions and function pointers must carry WINAPI too.
   A stdcall callee removes its own arguments; if one side lacked the macro on i386, the stack
   pointer would be off by the size of the arguments after the call. */
#define WINAPI __attribute__((stdcall)) KIVO_PE_ENTRY
#define __cdecl __attribute__((cdecl))
#else
#define KIVO_PE_ENTRY
#define WINAPI
#define __cdecl
#endif
#define CALLBACK WINAPI
/* Turns off C++ name mangling, so the functions link under their plain Windows names. It also
   makes this header usable from C++ only. */
#define WINBASEAPI extern "C"
/* Comes after WINBASEAPI, as in ExitProcess: there the attribute opens the declaration that extern
   "C" introduces and so applies to the function. */
#define DECLSPEC_NORETURN [[noreturn]]

/* ---- basic types (Windows widths: long is 32-bit; 8-byte integers are
 * 8-byte aligned in structures, which i386 Linux does not do by itself) ---- */
typedef int BOOL;
typedef uint8_t BYTE;
typedef uint8_t UCHAR;
typedef uint16_t WORD;
typedef uint16_t USHORT;
/* A fixed 32 bits, because unsigned long is 8 bytes on 64-bit Linux. With that width the
   structures below would lose their Windows layout, and DWORD arithmetic would no longer wrap at
   2^32. */
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef int32_t LONG;
typedef int INT;
typedef unsigned int UINT;
typedef int64_t LONGLONG __attribute__((aligned(8)));
typedef uint64_t ULONGLONG __attribute__((aligned(8)));
typedef uint64_t DWORD64 __attribute__((aligned(8)));
/* As wide as a pointer despite its name: 8 bytes in the 64-bit build, 4 on i386. Storing one in a
   DWORD cuts off the upper half in the 64-bit build. */
typedef uintptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef size_t SIZE_T;
typedef SIZE_T *PSIZE_T;
typedef char CHAR;
/* Two bytes, whereas wchar_t is four on Linux. Literals therefore need the u"" form, and wcslen
   and its relatives resolve to the char16_t overloads of crt/wchar.h. */
typedef char16_t WCHAR;
typedef void VOID;
typedef void *PVOID, *LPVOID, *HANDLE;
typedef const void *LPCVOID;
typedef HANDLE *PHANDLE, *LPHANDLE;
typedef BOOL *LPBOOL;
typedef BYTE *LPBYTE;
typedef WORD *LPWORD;
typedef DWORD *LPDWORD, *PDWORD;
typedef LONG *PLONG;
typedef CHAR *LPSTR;
typedef const CHAR *LPCSTR;
typedef WCHAR *LPWSTR, *PWSTR;
typedef const WCHAR *LPCWSTR, *PCWSTR;
typedef DWORD LCID;
typedef WORD LANGID;

/* Gives each handle kind its own pointer type, so that passing an HWND where an HKEY is wanted
   does not compile. They still convert to HANDLE, a void pointer, without a cast; the way back
   needs one. */
#define DECLARE_KIVO_HANDLE(name) \
    struct name##__ {             \
        int unused;               \
    };                            \
    typedef struct name##__ *name
DECLARE_KIVO_HANDLE(HINSTANCE);
DECLARE_KIVO_HANDLE(HWND);
DECLARE_KIVO_HANDLE(HKEY);
DECLARE_KIVO_HANDLE(HICON);
DECLARE_KIVO_HANDLE(HMONITOR);
/* The same type as HINSTANCE, so a result of GetModuleHandleW goes to LoadStringW without a cast. */
typedef HINSTANCE HMODULE;
typedef HANDLE HLOCAL;
/* In C++ the empty list means no parameters, so a result of GetProcAddress must be cast to the
   function's real type, WINAPI included, before it is called with arguments. */
typedef INT_PTR(WINAPI *FARPROC)();

#ifndef TRUE
/* One guard covers both names: where TRUE is already defined, FALSE has to come from the same
   place. */
#define TRUE 1
#define FALSE 0
#endif

/* The halves overlay QuadPart in little-endian order: 0x100000005 reads as LowPart 5 and HighPart
   1. HighPart is signed because it carries the sign of the whole. */
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER;

/* Two DWORDs need only 4-byte alignment, and in WIN32_FIND_DATAW the first of these stands at
   offset 4. Build the 64-bit value with a shift, not through a ULONGLONG pointer: high 1 and low 5
   give 4294967301. */
typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME;

#define MAX_PATH 260
#define INFINITE 0xFFFFFFFF
/* The cast through LONG_PTR widens -1 to a pointer with every bit set. It is not NULL, so a null
   test does not catch a failed CreateFileW or FindFirstFileW, while CreateJobObjectA does report
   failure with NULL. */
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)
/* Has every bit set, so a test for FILE_ATTRIBUTE_DIRECTORY succeeds on it. Compare with this
   value before looking at single attributes. */
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

/* ---- error codes the layer produces ---- */
#define ERROR_SUCCESS 0
/* The list is not strictly in numeric order (183 stands before 87), so search it by value before
   adding a code. */
#define ERROR_INVALID_FUNCTION 1
/* This code and 3, 5 and 8 below have the same numbers as SE_ERR_FNF, SE_ERR_PNF,
   SE_ERR_ACCESSDENIED and SE_ERR_OOM in shellapi.h; the later SE_ERR values differ from their
   error codes. */
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_PATH_NOT_FOUND 3
#define ERROR_TOO_MANY_OPEN_FILES 4
#define ERROR_ACCESS_DENIED 5
#define ERROR_INVALID_HANDLE 6
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_BAD_ENVIRONMENT 10
#define ERROR_BAD_FORMAT 11
#define ERROR_INVALID_DATA 13
#define ERROR_OUTOFMEMORY 14
/* The normal end of a directory listing: FindNextFileW returns FALSE with this code when no entry
   is left, so it has to be told apart from real failures. */
#define ERROR_NO_MORE_FILES 18
#define ERROR_BAD_LENGTH 24
#define ERROR_WRITE_FAULT 29
#define ERROR_READ_FAULT 30
#define ERROR_SHARING_VIOLATION 32
#define ERROR_HANDLE_DISK_FULL 39
#define ERROR_NOT_SUPPORTED 50
#define ERROR_FILE_EXISTS 80
#define ERROR_ALREADY_EXISTS 183
#define ERROR_INVALID_PARAMETER 87
#define ERROR_BROKEN_PIPE 109
#define ERROR_BUFFER_OVERFLOW 111
#define ERROR_DISK_FULL 112
#define ERROR_CALL_NOT_IMPLEMENTED 120
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_INVALID_NAME 123
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_NEGATIVE_SEEK 131
#define ERROR_DIR_NOT_EMPTY 145
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_FILENAME_EXCED_RANGE 206
#define ERROR_ENVVAR_NOT_FOUND 203
#define ERROR_DIRECTORY 267
#define ERROR_MR_MID_NOT_FOUND 317
#define ERROR_NOT_ALLOWED_ON_SYSTEM_FILE 313
#define ERROR_PRIVILEGE_NOT_HELD 1314
#define ERROR_NO_ASSOCIATION 1155
#define ERROR_DDE_FAIL 1156
#define ERROR_DLL_NOT_FOUND 1157
#define ERROR_INVALID_FLAGS 1004
#define ERROR_CANT_RESOLVE_FILENAME 1921
#define ERROR_NOT_FOUND 1168
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_TIMEOUT 1460
#define ERROR_EXE_MACHINE_TYPE_MISMATCH 216
#define ERROR_NO_UNICODE_TRANSLATION 1113

/* ---- wait results ---- */
#define WAIT_OBJECT_0 0x00000000
#define WAIT_TIMEOUT 0x00000102
/* The same number as INFINITE, but this one is a result and the other a timeout argument. */
#define WAIT_FAILED 0xFFFFFFFF
/* What GetExitCodeProcess gives for a process that is still running. A process may also exit with
   259, so only a wait on its handle settles whether it has ended. */
#define STILL_ACTIVE 259

/* ---- standard handles ---- */
#define STD_INPUT_HANDLE ((DWORD)-10)
/* The cast makes this 4294967285 (2^32 - 11), so compare it with a DWORD and not with a 64-bit
   signed -11. */
#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define STD_ERROR_HANDLE ((DWORD)-12)

/* ---- process creation ---- */
#define DEBUG_PROCESS 0x00000001
#define DEBUG_ONLY_THIS_PROCESS 0x00000002
#define CREATE_SUSPENDED 0x00000004
#define DETACHED_PROCESS 0x00000008
#define CREATE_NEW_CONSOLE 0x00000010
/* The priority classes share the flags word of CreateProcessW and are also passed alone to
   SetPriorityClass. Their numbers do not follow urgency: BELOW_NORMAL is 0x4000 and REALTIME
   0x100, so never compare them by size. */
#define NORMAL_PRIORITY_CLASS 0x00000020
#define IDLE_PRIORITY_CLASS 0x00000040
#define HIGH_PRIORITY_CLASS 0x00000080
#define REALTIME_PRIORITY_CLASS 0x00000100
#define CREATE_NEW_PROCESS_GROUP 0x00000200
/* lpEnvironment is an untyped pointer; this flag is what tells the callee that the block holds
   WCHARs and not narrow characters. */
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_SEPARATE_WOW_VDM 0x00000800
#define CREATE_SHARED_WOW_VDM 0x00001000
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000
#define ABOVE_NORMAL_PRIORITY_CLASS 0x00008000
/* Tells CreateProcessW that lpStartupInfo really points to a STARTUPINFOEXW; the parameter's type
   cannot show it. */
#define EXTENDED_STARTUPINFO_PRESENT 0x00080000
#define CREATE_NO_WINDOW 0x08000000

/* The STARTF bits say which fields of STARTUPINFOW count. A zeroed wShowWindow equals SW_HIDE, so
   without this bit "hide" could not be told from "not given". */
#define STARTF_USESHOWWINDOW 0x00000001
#define STARTF_USESIZE 0x00000002
#define STARTF_USESTDHANDLES 0x00000100

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_SHOW 5
#define SW_SHOWDEFAULT 10

#define IMAGE_FILE_MACHINE_UNKNOWN 0
#define IMAGE_FILE_MACHINE_I386 0x014c
#define IMAGE_FILE_MACHINE_ARMNT 0x01c4
#define IMAGE_FILE_MACHINE_AMD64 0x8664
#define IMAGE_FILE_MACHINE_ARM64 0xaa64

#define PROC_THREAD_ATTRIBUTE_MACHINE_TYPE 0x00020019
/* A GROUP_AFFINITY: the CPUs of the new process (its first thread's, which its others inherit). */
#define PROC_THREAD_ATTRIBUTE_GROUP_AFFINITY 0x00030003
/* A USHORT: the NUMA node whose memory the new process takes first. */
#define PROC_THREAD_ATTRIBUTE_PREFERRED_NODE 0x00020004

/* One bit for each CPU of a group, as wide as a pointer: up to 64 CPUs in the 64-bit build, 32 on
   i386. Mask 0x5 names CPUs 0 and 2 of the group. */
typedef ULONG_PTR KAFFINITY;
typedef struct _GROUP_AFFINITY {
    KAFFINITY Mask;
    WORD Group;
    WORD Reserved[3];
} GROUP_AFFINITY, *PGROUP_AFFINITY;

typedef struct _SECURITY_ATTRIBUTES {
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

/* cb holds the structure's size and is set by the caller. Zero the rest first, so that unused
   fields and dwFlags do not carry stray values. */
typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

/* Opaque, with a size known only at run time: call InitializeProcThreadAttributeList with a null
   list to learn the bytes needed, allocate them, then call it again. By the Windows contract,
   values given to UpdateProcThreadAttribute must stay alive until the list is deleted. */
typedef struct _PROC_THREAD_ATTRIBUTE_LIST *LPPROC_THREAD_ATTRIBUTE_LIST;

typedef struct _STARTUPINFOEXW {
    /* Has to stay the first member: a pointer to the whole is passed as LPSTARTUPINFOW. Its cb
       then holds sizeof(STARTUPINFOEXW). */
    STARTUPINFOW StartupInfo;
    LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList;
} STARTUPINFOEXW, *LPSTARTUPINFOEXW;

/* The caller owns both handles and closes each with CloseHandle, also when it needs only one of
   them. The ids need no release. */
typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

/* GetBinaryTypeW kinds */
#define SCS_32BIT_BINARY 0
#define SCS_DOS_BINARY 1
#define SCS_WOW_BINARY 2
#define SCS_PIF_BINARY 3
#define SCS_POSIX_BINARY 4
#define SCS_OS216_BINARY 5
#define SCS_64BIT_BINARY 6

/* ---- jobs ---- */
#define JOB_OBJECT_LIMIT_BREAKAWAY_OK 0x00000800
#define JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK 0x00001000
/* Goes into LimitFlags of the basic part, but is set through JobObjectExtendedLimitInformation.
   Closing the last handle of the job then ends its processes, so the handle must live as long as
   they should. */
#define JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE 0x00002000

/* The value tells SetInformationJobObject which structure the untyped pointer leads to, and the
   length passed must be that structure's size. */
typedef enum _JOBOBJECTINFOCLASS {
    JobObjectBasicLimitInformation = 2,
    JobObjectExtendedLimitInformation = 9,
} JOBOBJECTINFOCLASS;

/* On i386 the fields end at byte 44, and the 8-byte alignment of LARGE_INTEGER pads the structure
   to 48. Without that alignment IoInfo in the extended structure would start 4 bytes too early. */
typedef struct _JOBOBJECT_BASIC_LIMIT_INFORMATION {
    LARGE_INTEGER PerProcessUserTimeLimit;
    LARGE_INTEGER PerJobUserTimeLimit;
    DWORD LimitFlags;
    SIZE_T MinimumWorkingSetSize;
    SIZE_T MaximumWorkingSetSize;
    DWORD ActiveProcessLimit;
    ULONG_PTR Affinity;
    DWORD PriorityClass;
    DWORD SchedulingClass;
} JOBOBJECT_BASIC_LIMIT_INFORMATION;

typedef struct _IO_COUNTERS {
    ULONGLONG ReadOperationCount;
    ULONGLONG WriteOperationCount;
    ULONGLONG OtherOperationCount;
    ULONGLONG ReadTransferCount;
    ULONGLONG WriteTransferCount;
    ULONGLONG OtherTransferCount;
} IO_COUNTERS;

typedef struct _JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
    JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
    IO_COUNTERS IoInfo;
    SIZE_T ProcessMemoryLimit;
    SIZE_T JobMemoryLimit;
    SIZE_T PeakProcessMemoryUsed;
    SIZE_T PeakJobMemoryUsed;
} JOBOBJECT_EXTENDED_LIMIT_INFORMATION;

/* ---- files ---- */
#define GENERIC_READ 0x80000000
#define GENERIC_WRITE 0x40000000
#define FILE_SHARE_READ 0x00000001
#define FILE_SHARE_WRITE 0x00000002
#define FILE_SHARE_DELETE 0x00000004
/* The dispositions are plain numbers, not bits: 3 is OPEN_EXISTING and not a combination of 1 and
   2. */
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000

#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_HIDDEN 0x00000002
#define FILE_ATTRIBUTE_SYSTEM 0x00000004
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020
#define FILE_ATTRIBUTE_NORMAL 0x00000080
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400

/* Zero, like VOLUME_NAME_DOS: these are the defaults and cannot be tested with &. Only the absence
   of the other bits shows them. */
#define FILE_NAME_NORMALIZED 0x0
#define FILE_NAME_OPENED 0x8
#define VOLUME_NAME_DOS 0x0
#define VOLUME_NAME_GUID 0x1
#define VOLUME_NAME_NT 0x2
#define VOLUME_NAME_NONE 0x4

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    /* The high half comes first here, unlike in FILETIME and LARGE_INTEGER, so the size cannot be
       read by overlaying either. High 1 and low 0 mean 4294967296 bytes. */
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    /* A Linux file name has at most 255 bytes and UTF-16 needs no more units than that, so a
       converted name fits with its terminator. */
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

/* ---- text ---- */
#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_SYSTEM_DEFAULT 0x0800
#define LOCALE_INVARIANT 0x007f
#define NORM_IGNORECASE 0x00000001
#define CSTR_LESS_THAN 1
/* The results start at 1, which leaves 0 for failure. Subtract 2 for the usual negative, zero or
   positive result, after ruling out 0. */
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3

/* With this flag lpBuffer is really the address of an LPWSTR, cast to fit. The function stores a
   new buffer there, and the caller releases it with LocalFree. */
#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_STRING 0x00000400
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000
#define FORMAT_MESSAGE_ARGUMENT_ARRAY 0x00002000
#define FORMAT_MESSAGE_MAX_WIDTH_MASK 0x000000FF

#define HEAP_ZERO_MEMORY 0x00000008

/* ---- images (read by the entry point) ---- */
#define IMAGE_DOS_SIGNATURE 0x5A4D
/* Read as a little-endian DWORD, this is the bytes 'P', 'E', 0, 0. */
#define IMAGE_NT_SIGNATURE 0x00004550
#define IMAGE_SUBSYSTEM_UNKNOWN 0
#define IMAGE_SUBSYSTEM_NATIVE 1
#define IMAGE_SUBSYSTEM_WINDOWS_GUI 2
#define IMAGE_SUBSYSTEM_WINDOWS_CUI 3
#define IMAGE_NUMBEROF_DIRECTORY_ENTRIES 16

typedef struct _IMAGE_DOS_HEADER {
    WORD e_magic;
    WORD e_cblp;
    WORD e_cp;
    WORD e_crlc;
    WORD e_cparhdr;
    WORD e_minalloc;
    WORD e_maxalloc;
    WORD e_ss;
    WORD e_sp;
    WORD e_csum;
    WORD e_ip;
    WORD e_cs;
    WORD e_lfarlc;
    WORD e_ovno;
    WORD e_res[4];
    WORD e_oemid;
    WORD e_oeminfo;
    WORD e_res2[10];
    /* Stands at byte 60 of the 64-byte header and gives the offset of the NT headers from the
       start of the image. It is signed and comes from the image, so check its range before adding
       it. */
    LONG e_lfanew;
} IMAGE_DOS_HEADER, *PIMAGE_DOS_HEADER;

typedef struct _IMAGE_FILE_HEADER {
    WORD Machine;
    WORD NumberOfSections;
    DWORD TimeDateStamp;
    DWORD PointerToSymbolTable;
    DWORD NumberOfSymbols;
    /* The section table begins this many bytes after the start of the optional header, which need
       not equal sizeof(IMAGE_OPTIONAL_HEADER). */
    WORD SizeOfOptionalHeader;
    WORD Characteristics;
} IMAGE_FILE_HEADER;

typedef struct _IMAGE_DATA_DIRECTORY {
    DWORD VirtualAddress;
    DWORD Size;
} IMAGE_DATA_DIRECTORY;

/* The PE32+ optional header: the native build is a 64-bit program. */
typedef struct _IMAGE_OPTIONAL_HEADER64 {
    WORD Magic;
    BYTE MajorLinkerVersion;
    BYTE MinorLinkerVersion;
    DWORD SizeOfCode;
    DWORD SizeOfInitializedData;
    DWORD SizeOfUninitializedData;
    DWORD AddressOfEntryPoint;
    DWORD BaseOfCode;
    ULONGLONG ImageBase;
    DWORD SectionAlignment;
    DWORD FileAlignment;
    WORD MajorOperatingSystemVersion;
    WORD MinorOperatingSystemVersion;
    WORD MajorImageVersion;
    WORD MinorImageVersion;
    WORD MajorSubsystemVersion;
    WORD MinorSubsystemVersion;
    DWORD Win32VersionValue;
    DWORD SizeOfImage;
    DWORD SizeOfHeaders;
    DWORD CheckSum;
    WORD Subsystem;
    WORD DllCharacteristics;
    ULONGLONG SizeOfStackReserve;
    ULONGLONG SizeOfStackCommit;
    ULONGLONG SizeOfHeapReserve;
    ULONGLONG SizeOfHeapCommit;
    DWORD LoaderFlags;
    /* The number of DataDirectory entries the image really has; check an index against it as well
       as against the array's 16. */
    DWORD NumberOfRvaAndSizes;
    IMAGE_DATA_DIRECTORY DataDirectory[IMAGE_NUMBEROF_DIRECTORY_ENTRIES];
} IMAGE_OPTIONAL_HEADER64, IMAGE_OPTIONAL_HEADER;

/* The signature and file header take 4 + 20 bytes, so the optional header starts at 24, a multiple
   of 8, and its 64-bit fields need no padding. */
typedef struct _IMAGE_NT_HEADERS64 {
    DWORD Signature;
    IMAGE_FILE_HEADER FileHeader;
    IMAGE_OPTIONAL_HEADER OptionalHeader;
} IMAGE_NT_HEADERS64, IMAGE_NT_HEADERS, *PIMAGE_NT_HEADERS;

typedef BOOL(WINAPI *PHANDLER_ROUTINE)(DWORD dwCtrlType);

/* ---- kernel32: errors, handles, memory, ids, time ---- */
WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);
WINBASEAPI BOOL WINAPI CloseHandle(HANDLE hObject);
WINBASEAPI HANDLE WINAPI GetProcessHeap(void);
WINBASEAPI LPVOID WINAPI HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
/* On failure the result is NULL and the old block stays valid, so do not overwrite the only
   pointer to it with the result. */
WINBASEAPI LPVOID WINAPI HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
WINBASEAPI BOOL WINAPI HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
WINBASEAPI HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
WINBASEAPI HLOCAL WINAPI LocalFree(HLOCAL hMem);
/* Wraps to 0 after about 49.7 days. Unsigned subtraction still gives the elapsed time: from
   0xFFFFFFF0 to 0x10 is 32 ms. */
WINBASEAPI DWORD WINAPI GetTickCount(void);
WINBASEAPI DWORD WINAPI GetCurrentThreadId(void);
WINBASEAPI DWORD WINAPI GetCurrentProcessId(void);
WINBASEAPI BOOL WINAPI IsBadStringPtrW(LPCWSTR lpsz, UINT_PTR ucchMax);
WINBASEAPI DECLSPEC_NORETURN void WINAPI ExitProcess(UINT uExitCode);

/* ---- kernel32: modules ---- */
WINBASEAPI HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName);
WINBASEAPI FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);

/* ---- kernel32: console and text ---- */
WINBASEAPI HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
/* Counts WCHARs, while WriteFile below counts bytes: five ASCII characters are 5 here and 10 there
   when written as UTF-16. */
WINBASEAPI BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void *lpBuffer, DWORD nNumberOfCharsToWrite,
                                     LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved);
WINBASEAPI BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, void *lpOverlapped);
WINBASEAPI UINT WINAPI GetOEMCP(void);
WINBASEAPI UINT WINAPI GetACP(void);
/* An output size of 0 only asks for the bytes needed. A cchWideChar of -1 includes the terminator:
   U+00E9 in CP_UTF8 needs 2 bytes when counted as 1 unit, and 3 with -1. */
WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar);
WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar);
WINBASEAPI int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1,
                                     LPCWSTR lpString2, int cchCount2);
WINBASEAPI DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                                       LPWSTR lpBuffer, DWORD nSize, va_list *Arguments);
WINBASEAPI BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

/* ---- kernel32: processes, jobs, waiting ---- */
WINBASEAPI BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);
WINBASEAPI BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList,
                                                         DWORD dwAttributeCount, DWORD dwFlags, PSIZE_T lpSize);
WINBASEAPI BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList, DWORD dwFlags,
                                                 DWORD_PTR Attribute, PVOID lpValue, SIZE_T cbSize,
                                                 PVOID lpPreviousValue, PSIZE_T lpReturnSize);
WINBASEAPI void WINAPI DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList);
/* The kind SCS_32BIT_BINARY is 0, so success shows in the BOOL result and not in the stored value. */
WINBASEAPI BOOL WINAPI GetBinaryTypeW(LPCWSTR lpApplicationName, LPDWORD lpBinaryType);
WINBASEAPI HANDLE WINAPI CreateJobObjectA(LPSECURITY_ATTRIBUTES lpJobAttributes, LPCSTR lpName);
WINBASEAPI BOOL WINAPI SetInformationJobObject(HANDLE hJob, JOBOBJECTINFOCLASS JobObjectInformationClass,
                                               LPVOID lpJobObjectInformation, DWORD cbJobObjectInformationLength);
WINBASEAPI BOOL WINAPI AssignProcessToJobObject(HANDLE hJob, HANDLE hProcess);
WINBASEAPI DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
WINBASEAPI BOOL WINAPI GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
WINBASEAPI DWORD WINAPI GetProcessId(HANDLE Process);
WINBASEAPI HANDLE WINAPI GetCurrentProcess(void);
WINBASEAPI DWORD WINAPI GetPriorityClass(HANDLE hProcess);
WINBASEAPI BOOL WINAPI SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass);
WINBASEAPI BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, DWORD_PTR *lpProcessAffinityMask,
                                              DWORD_PTR *lpSystemAffinityMask);
WINBASEAPI BOOL WINAPI SetProcessAffinityMask(HANDLE hProcess, DWORD_PTR dwProcessAffinityMask);
/* Gives the highest number, not a count: a loop over the nodes runs from 0 up to and including it. */
WINBASEAPI BOOL WINAPI GetNumaHighestNodeNumber(ULONG *HighestNodeNumber);
WINBASEAPI BOOL WINAPI GetNumaNodeProcessorMaskEx(USHORT Node, PGROUP_AFFINITY ProcessorMask);

/* ---- kernel32: files, paths, environment ---- */
WINBASEAPI HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
WINBASEAPI DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                                  DWORD dwFlags);
/* Returns the length without the terminator when the path fits, but the size needed with it when
   the buffer is too small. A result not below nBufferLength therefore means a retry, and 0 a
   failure. */
WINBASEAPI DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                                         LPWSTR *lpFilePart);
WINBASEAPI DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName);
/* A search handle is released with FindClose, not CloseHandle. The first entry is already in
   lpFindFileData on success, so use it before calling FindNextFileW. */
WINBASEAPI HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
WINBASEAPI BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
WINBASEAPI BOOL WINAPI FindClose(HANDLE hFindFile);
WINBASEAPI DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
/* An empty variable also gives 0. Clear the last error before the call and look for
   ERROR_ENVVAR_NOT_FOUND afterwards to tell it from a missing one. */
WINBASEAPI DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize);
WINBASEAPI BOOL WINAPI NeedCurrentDirectoryForExePathW(LPCWSTR ExeName);

/* ---- user32 ---- */
WINBASEAPI int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

#include <winternl.h>

#endif
