/* The DLLs an image may import from, each with an explicit table of the
 * layer's functions (imports.cpp). */
#ifndef KIVO_PERUN_IMPORTS_H
#define KIVO_PERUN_IMPORTS_H

#include <string>

#include <windows.h>

#include "base/module.h"

namespace perun {

/* The DLL of that name (any case, with or without ".dll"), or NULL. */
const void *find_dll(const std::string &name);

/* Its function of that name, or NULL: the layer has no ordinals. */
FARPROC find_export(const void *dll, const std::string &name);

} // namespace perun

#endif
