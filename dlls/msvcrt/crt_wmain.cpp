/* The process entry point of a wide console program: the runtime splits the
 * command line (no wildcard expansion) and wmain runs. */
#include <windows.h>
#include <winternl.h>
#include <stdlib.h>

typedef enum _crt_argv_mode {
    _crt_argv_no_arguments,
    _crt_argv_unexpanded_arguments,
    _crt_argv_expanded_arguments,
} _crt_argv_mode;

typedef enum _crt_app_type {
    _crt_unknown_app,
    _crt_console_app,
    _crt_gui_app,
} _crt_app_type;

extern "C" {
int __cdecl _configure_wide_argv(_crt_argv_mode mode);
int __cdecl _initialize_wide_environment(void);
WCHAR **__cdecl _get_initial_wide_environment(void);
void __cdecl _set_app_type(_crt_app_type type);
}

int wmain(int argc, WCHAR **argv);

static const IMAGE_NT_HEADERS *get_nt_header(void)
{
    const BYTE *base = static_cast<const BYTE *>(NtCurrentTeb()->ProcessEnvironmentBlock->Reserved3[1]);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    return reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
}

extern "C" int __cdecl wmainCRTStartup(void)
{
    int argc, ret;
    WCHAR **argv;

    /* Without its argument vector the program cannot run at all; the
     * runtime ends such a start with 255. The environment is only handed on. */
    if (_configure_wide_argv(_crt_argv_unexpanded_arguments))
        exit(255);
    _initialize_wide_environment();
    argc = *__p___argc();
    argv = *__p___wargv();
    (void)_get_initial_wide_environment();

    if (get_nt_header()->OptionalHeader.Subsystem == IMAGE_SUBSYSTEM_WINDOWS_GUI)
        _set_app_type(_crt_gui_app);
    else
        _set_app_type(_crt_console_app);

    ret = wmain(argc, argv);
    exit(ret);
}
