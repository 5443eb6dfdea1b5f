/* What an image may import, DLL by DLL: the layer's functions under their
 * Windows names, from the tables GetProcAddress searches (each library's
 * exports.cpp): the Win32 functions stdcall, the C runtime's cdecl, each
 * re-aligning the stack on entry from PE code; but for ExitProcess and the
 * runtime's exit, which are the runner's. */
#include "imports.h"

#include <stddef.h>

#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

/* The records an image shares with the layer, laid out as on 32-bit Windows. */
static_assert(sizeof(void *) == 4, "the PE runner is a 32-bit program");
static_assert(sizeof(STARTUPINFOW) == 68 && sizeof(STARTUPINFOEXW) == 72);
static_assert(sizeof(PROCESS_INFORMATION) == 16 && sizeof(SECURITY_ATTRIBUTES) == 12);
static_assert(sizeof(SHELLEXECUTEINFOW) == 60 && sizeof(WIN32_FIND_DATAW) == 592);
static_assert(offsetof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION, IoInfo) == 48 &&
              sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 112);
static_assert(offsetof(TEB, ProcessEnvironmentBlock) == 0x30 && offsetof(PEB, ProcessParameters) == 0x10 &&
              offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine) == 0x40);

namespace {

/* The runtime's exit flushes its streams: ExitProcess does. */
[[noreturn]] KIVO_PE_ENTRY void __cdecl runtime_exit(int status) { perun::exit_process((UINT)status); }

} // namespace

namespace perun {

HMODULE find_dll(std::string_view name)
{
    /* an import names a DLL, never where it lies */
    for (char c : name)
        if (c == '\\' || c == '/')
            return nullptr;
    return kivo::layer_module_named(name);
}

void register_exits()
{
    kivo::register_export("kernel32", "ExitProcess", KIVO_EXPORT_FN(exit_process));
    kivo::register_export("ucrtbase", "exit", KIVO_EXPORT_FN(runtime_exit));
}

} // namespace perun
