/* Modules: the program itself and the layer's ntdll, with an explicit export table. */
#ifndef KIVO_INTERNAL_MODULE_H
#define KIVO_INTERNAL_MODULE_H

#include <windows.h>

namespace kivo {

/* Adds (or replaces) an export of a module of the layer ("ntdll.dll"), so that
 * GetProcAddress finds it. Used to provide optional platform exports; tests use it.
 * A null fn removes what was registered under that name (the built-in export,
 * if any, shows again). Modules that are not the layer's are ignored. */
void register_export(const char *module, const char *name, FARPROC fn);

/* The program's HMODULE: the base of its synthesized image headers (the same
 * address NtCurrentTeb()->ProcessEnvironmentBlock->Reserved3[1] holds). */
HMODULE program_module();

} // namespace kivo

#endif
