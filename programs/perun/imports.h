/* What an image may import: the layer's DLLs and their exports, found by the
 * layer's own lookup (base/module.h), as GetProcAddress finds them. */
#ifndef KIVO_PERUN_IMPORTS_H
#define KIVO_PERUN_IMPORTS_H

#include <string_view>

#include <windows.h>

#include "base/module.h"

namespace perun {

/* The layer's DLL of that name (any case, with or without ".dll", no
 * directory), or NULL; its functions are kivo::find_export's. */
HMODULE find_dll(std::string_view name);

/* Makes ExitProcess (kernel32's) and the runtime's exit (ucrtbase's) the
 * runner's, for the imports bound after and for GetProcAddress. */
void register_exits();

/* ExitProcess for the image and the runtime's exit: the runner's work at exit
 * (the TLS callbacks), then the layer's ExitProcess (perun.cpp). */
[[noreturn]] void WINAPI exit_process(UINT code);

} // namespace perun

#endif
