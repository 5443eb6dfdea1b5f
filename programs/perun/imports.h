/* The DLLs an image may import from, each with an explicit table of the
 * layer's functions (imports.cpp). */
#ifndef KIVO_PERUN_IMPORTS_H
#define KIVO_PERUN_IMPORTS_H

#include <string_view>

#include <windows.h>

#include "base/module.h"

namespace perun {

/* The DLL of that name (any case, with or without ".dll"), or NULL. */
const void *find_dll(std::string_view name);

/* Its function of that name (which a NUL follows), or NULL: the layer has no
 * ordinals. */
FARPROC find_export(const void *dll, std::string_view name);

/* ExitProcess for the image (registered as kernel32's) and the runtime's
 * exit: the runner's work at exit (the TLS callbacks), then the layer's
 * ExitProcess (perun.cpp). */
[[noreturn]] void WINAPI exit_process(UINT code);

} // namespace perun

#endif
