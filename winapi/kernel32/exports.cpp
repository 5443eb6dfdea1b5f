/* kernel32's exports: every function of the library a program may call,
 * among them those the base implements (the last error, modules, the heap, ids
 * and ticks), in strcmp order of the names. */
#include <windows.h>

#include "internal/exports.h"

namespace {

// Keeps kernel32's exports as one constexpr table and wraps it, tagged with the module kernel32,
// in the single object that leaves the unnamed namespace. The table is passed to exports_of as a
// template argument, so it must keep static storage and cannot move into a function as a plain
// local. A new export is one more line at its sorted place: a name that begins another goes first,
// so GetCurrentProcess stands before GetCurrentProcessId.
constexpr kivo::export_entry entries[] = {
    KIVO_EXPORT(AssignProcessToJobObject),
    KIVO_EXPORT(CloseHandle),
    KIVO_EXPORT(CompareStringW),
    KIVO_EXPORT(CreateFileW),
    KIVO_EXPORT(CreateJobObjectA),
    KIVO_EXPORT(CreateProcessW),
    KIVO_EXPORT(DeleteProcThreadAttributeList),
    KIVO_EXPORT(ExitProcess),
    KIVO_EXPORT(FindClose),
    KIVO_EXPORT(FindFirstFileW),
    KIVO_EXPORT(FindNextFileW),
    KIVO_EXPORT(FormatMessageW),
    KIVO_EXPORT(GetACP),
    KIVO_EXPORT(GetBinaryTypeW),
    KIVO_EXPORT(GetCurrentDirectoryW),
    KIVO_EXPORT(GetCurrentProcess),
    KIVO_EXPORT(GetCurrentProcessId),
    KIVO_EXPORT(GetCurrentThreadId),
    KIVO_EXPORT(GetEnvironmentVariableW),
    KIVO_EXPORT(GetExitCodeProcess),
    KIVO_EXPORT(GetFileAttributesW),
    KIVO_EXPORT(GetFinalPathNameByHandleW),
    KIVO_EXPORT(GetFullPathNameW),
    KIVO_EXPORT(GetLastError),
    KIVO_EXPORT(GetModuleHandleW),
    KIVO_EXPORT(GetNumaHighestNodeNumber),
    KIVO_EXPORT(GetNumaNodeProcessorMaskEx),
    KIVO_EXPORT(GetOEMCP),
    KIVO_EXPORT(GetPriorityClass),
    KIVO_EXPORT(GetProcAddress),
    KIVO_EXPORT(GetProcessAffinityMask),
    KIVO_EXPORT(GetProcessHeap),
    KIVO_EXPORT(GetProcessId),
    KIVO_EXPORT(GetStdHandle),
    KIVO_EXPORT(GetTickCount),
    KIVO_EXPORT(HeapAlloc),
    KIVO_EXPORT(HeapFree),
    KIVO_EXPORT(HeapReAlloc),
    KIVO_EXPORT(InitializeProcThreadAttributeList),
    KIVO_EXPORT(IsBadStringPtrW),
    KIVO_EXPORT(LocalAlloc),
    KIVO_EXPORT(LocalFree),
    KIVO_EXPORT(MultiByteToWideChar),
    KIVO_EXPORT(NeedCurrentDirectoryForExePathW),
    KIVO_EXPORT(SetConsoleCtrlHandler),
    KIVO_EXPORT(SetInformationJobObject),
    KIVO_EXPORT(SetLastError),
    KIVO_EXPORT(SetPriorityClass),
    KIVO_EXPORT(SetProcessAffinityMask),
    KIVO_EXPORT(UpdateProcThreadAttribute),
    KIVO_EXPORT(WaitForSingleObject),
    KIVO_EXPORT(WideCharToMultiByte),
    KIVO_EXPORT(WriteConsoleW),
    KIVO_EXPORT(WriteFile),
};

} // namespace

// The qualified name defines a variable that a header above must already declare in kivo. That
// declaration also gives it external linkage, which a const object at namespace scope does not
// have by default.
const kivo::module_exports kivo::kernel32_exports = kivo::exports_of<entries>(kivo::layer_module::kernel32);
