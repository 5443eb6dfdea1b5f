/* Modules: the program itself and the layer's libraries, each with an
 * explicit export table, and the one lookup of an export that GetProcAddress
 * and the PE runner's binding share. ntdll's table is the base's own
 * (ntdll_exports.cpp), since the debug channels bind their primitives there;
 * the libraries above give theirs at start-up (give_exports), so that the
 * base never names them. */
#ifndef KIVO_BASE_MODULE_H
#define KIVO_BASE_MODULE_H

#include <stddef.h>

#include <string_view>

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

/* A library's exports, in strcmp order of the names: the lookup is a binary
 * search, and a name is found only where it stands whole. */
struct module_exports {
    layer_module module;
    const export_entry *entries; /* NULL ends a list of tables */
    size_t count;
};

/* A library's record of its table. */
template <size_t count>
constexpr module_exports exports_of(layer_module module, const export_entry (&entries)[count])
{
    return {module, entries, count};
}

#define KIVO_EXPORT_FN(f) reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f))
#define KIVO_EXPORT(f) {#f, KIVO_EXPORT_FN(f)}

/* ntdll's exports: the base's own, found before anything is given. */
extern const module_exports ntdll_exports;

/* The tables of the libraries, a list that an entry without entries ends: each
 * replaces what its module had. Given once, before main, by the table of
 * tables (winapi/exports.cpp); until then the base knows ntdll's alone. */
void give_exports(const module_exports *tables);

/* The layer's module of that name, as a program names it: its last path
 * component, without case, with or without ".dll" (ASCII: no other byte matches
 * a module's name). NULL for any other name; the last error is left alone. */
HMODULE layer_module_named(std::string_view name);

/* The one lookup: the function module exports under that name, an export
 * registered for it first, then its library's table; NULL where it has none
 * or module is not a module of the layer. The last error is left alone. */
FARPROC find_export(HMODULE module, const char *name);

} // namespace kivo

#endif
