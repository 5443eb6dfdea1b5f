/* Modules: the program itself and the layer's ntdll, with an explicit export table. */
#ifndef KIVO_INTERNAL_MODULE_H
#define KIVO_INTERNAL_MODULE_H

#include <windows.h>

namespace kivo {

/* Adds (or replaces) an export of a module of the layer ("ntdll.dll"), so that
 * GetProcAddress finds it. Used to provide optional platform exports; tests use it. */
void register_export(const char *module, const char *name, FARPROC fn);

} // namespace kivo

#endif
