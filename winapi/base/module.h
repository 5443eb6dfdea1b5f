/* Modules: the program itself and the layer's libraries, each with an
 * explicit export table, and the one lookup of an export that GetProcAddress
 * and the PE runner's binding share. ntdll's table is the base's own
 * (ntdll_exports.cpp), since the debug channels bind their primitives there;
 * the libraries above give theirs at start-up (give_exports), so that the
 * base never names them. */
#ifndef KIVO_BASE_MODULE_H
#define KIVO_BASE_MODULE_H

#include <stddef.h>
#include <stdint.h>

#include <string_view>
#include <type_traits>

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

/* The hash of an export's name, by which the lookup finds it: FNV-1a's
 * steps over its length and its bytes four at a time (little-endian words, the
 * last one short), each product's high bits folded into its low ones, which
 * pick the slot. The same at build time and at run time, where a word is one
 * load. */
constexpr uint32_t export_hash(std::string_view name)
{
    auto step = [](uint32_t h, uint32_t word) {
        h = (h ^ word) * 16777619u;
        return h ^ h >> 15;
    };
    uint32_t h = step(2166136261u, (uint32_t)name.size());
    size_t i = 0;
    if (!std::is_constant_evaluated() && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && name.size() >= 4) {
        uint32_t word;
        for (; i + 4 <= name.size(); i += 4) {
            __builtin_memcpy(&word, name.data() + i, 4);
            h = step(h, word);
        }
        /* the short last word: the name's last four bytes, those before it shifted out */
        __builtin_memcpy(&word, name.data() + name.size() - 4, 4);
        return step(h, i == name.size() ? 0 : word >> 8 * (4 - (name.size() - i)));
    }
    for (; i + 4 <= name.size(); i += 4)
        h = step(h, (uint32_t)(unsigned char)name[i] | (uint32_t)(unsigned char)name[i + 1] << 8 |
                        (uint32_t)(unsigned char)name[i + 2] << 16 | (uint32_t)(unsigned char)name[i + 3] << 24);
    uint32_t last = 0;
    for (unsigned shift = 0; i < name.size(); i++, shift += 8)
        last |= (uint32_t)(unsigned char)name[i] << shift;
    return step(h, last);
}

/* A function's address as an export: a function of its own gives it, so that
 * a table of them is a constant made at build time. */
template <auto f> FARPROC export_address() { return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f)); }

/* An export: its name, with its hash and length, and its function. */
struct export_entry {
    const char *name;
    uint32_t hash;
    uint32_t length;
    FARPROC (*address)();
};

#define KIVO_EXPORT_FN(f) reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(f))
/* name: a string literal */
#define KIVO_EXPORT_AS(name, f) \
    {name, kivo::export_hash(std::string_view(name, sizeof(name) - 1)), sizeof(name) - 1, &kivo::export_address<f>}
#define KIVO_EXPORT(f) KIVO_EXPORT_AS(#f, f)

/* A library's exports, listed in strcmp order of the names, and the index
 * the lookup goes by: a table of 2^k slots, twice as many as the exports or
 * more, each 0 or an entry's position + 1, an entry at the slot of its hash or
 * the first free one after it. A name is found by its hash and one compare. */
struct module_exports {
    layer_module module;
    const export_entry *entries; /* NULL ends a list of tables */
    size_t count;
    const uint16_t *slots;
    uint32_t mask; /* slots - 1 */
};

/* The index of a table, made by the compiler. */
template <const auto &entries> struct export_index {
    static constexpr size_t count = sizeof(entries) / sizeof(entries[0]);
    static constexpr size_t size = [] {
        size_t n = 1;
        while (n < 2 * count)
            n <<= 1;
        return n;
    }();
    static_assert(count < 0xffff, "a slot holds a position + 1 in 16 bits");
    static constexpr bool in_order = [] {
        for (size_t i = 1; i < count; i++) {
            const char *a = entries[i - 1].name, *b = entries[i].name;
            while (*a && *a == *b)
                a++, b++;
            if ((unsigned char)*a >= (unsigned char)*b)
                return false;
        }
        return true;
    }();
    static_assert(in_order, "a library's exports are listed in strcmp order of their names, once each");
    struct table {
        uint16_t slots[size];
    };
    static constexpr table index = [] {
        table t{};
        for (size_t i = 0; i < count; i++) {
            size_t at = entries[i].hash & (size - 1);
            while (t.slots[at])
                at = (at + 1) & (size - 1);
            t.slots[at] = (uint16_t)(i + 1);
        }
        return t;
    }();
};

/* A library's record of its table, with its index. */
template <const auto &entries> constexpr module_exports exports_of(layer_module module)
{
    using index = export_index<entries>;
    return {module, entries, index::count, index::index.slots, (uint32_t)(index::size - 1)};
}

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

/* The one lookup: the function module exports under that name (the whole of
 * it: a NUL in it is a byte like another), an export registered for it first,
 * then its library's table; NULL where it has none or module is not a module
 * of the layer. The last error is left alone. */
FARPROC find_export(HMODULE module, std::string_view name);

} // namespace kivo

#endif
