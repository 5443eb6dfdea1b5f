/* Modules: the program itself and the layer's libraries, with explicit export
 * tables. ntdll's table stands beside the modules (module.cpp), since the
 * debug channels bind their primitives there; the others are defined by the
 * rest of the layer (module_exports.cpp), which the debug channels must not
 * need. */
#ifndef KIVO_BASE_MODULE_H
#define KIVO_BASE_MODULE_H

#include <stddef.h>
#include <windows.h>

namespace kivo {

/* Adds (or replaces) an export of a module of the layer ("ntdll.dll"), so that
 * GetProcAddress finds it. Used to provide optional platform exports; tests use it.
 * A null fn removes what was registered under that name (the built-in export,
 * if any, shows again). Modules that are not the layer's are ignored. */
void register_export(const char *module, const char *name, FARPROC fn);

/* The program's HMODULE: the base of its synthesized image headers, or of the
 * image the PE runner mapped (the address NtCurrentTeb()->ProcessEnvironmentBlock->
 * Reserved3[1] holds). */
HMODULE program_module();

/* The PE runner: the program is the mapped image at image, and the process
 * parameters give its path and command line (kept, not copied; the runtime's
 * start-up splits the command line). The thread block is made ready for %fs. */
void set_program_image(HMODULE image, const char16_t *image_path, const char16_t *command_line);

enum class layer_module { ntdll, kernel32, user32, shell32, ucrtbase };

struct export_entry {
    const char *name;
    FARPROC fn;
};

struct module_exports {
    layer_module module;
    const export_entry *entries; /* NULL ends the list */
    size_t count;
};

#define KIVO_EXPORT_FN(f) reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f))
#define KIVO_EXPORT(f) {#f, KIVO_EXPORT_FN(f)}

} // namespace kivo

/* The tables of the libraries other than ntdll. A program that links the rest
 * of the layer is made to carry them (winapi/CMakeLists.txt); without it,
 * GetProcAddress finds ntdll's exports only. */
extern "C" const kivo::module_exports kivo_layer_exports[];

#endif
