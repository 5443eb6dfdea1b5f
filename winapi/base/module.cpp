/* Modules: the program (its synthesized image) and the layer's libraries, each
 * with an explicit export table, and the lookup of an export. Nothing here
 * traces: the debug channels bind their primitives through GetModuleHandleW
 * and GetProcAddress. */
#include <mutex>
#include <stdlib.h>
#include <string.h>

#include "base/module.h"
#include "base/text.h"

namespace {

using kivo::export_entry;
using kivo::layer_module;

/* A module of the layer. Its HMODULE is the address of its record. */
struct module {
    layer_module id;
    const char16_t *name;              /* lower case, without ".dll" */
    const kivo::module_exports *table; /* its library's, once given (ntdll's is here) */
    export_entry *extra;               /* registered exports, searched first */
    size_t extra_count;
};

module modules[] = {
    {layer_module::ntdll, u"ntdll", &kivo::ntdll_exports, nullptr, 0},
    {layer_module::kernel32, u"kernel32", nullptr, nullptr, 0},
    {layer_module::user32, u"user32", nullptr, nullptr, 0},
    {layer_module::shell32, u"shell32", nullptr, nullptr, 0},
    {layer_module::ucrtbase, u"ucrtbase", nullptr, nullptr, 0},
};

/* Guards the registered exports and the tables given. */
std::mutex exports_lock;

/* The module a name denotes: its last path component, without case, with or
 * without ".dll". */
module *find_module(const char16_t *name, size_t len)
{
    size_t start = len;
    while (start && name[start - 1] != u'\\' && name[start - 1] != u'/')
        start--;
    name += start;
    len -= start;
    static const char16_t dll[] = u".dll";
    if (len > 4 && kivo::equal_ignore_case(std::u16string_view(name + len - 4, 4), dll))
        len -= 4;
    for (module &m : modules)
        if (kivo::equal_ignore_case(std::u16string_view(name, len), m.name))
            return &m;
    return nullptr;
}

/* A narrow name, byte by byte: the modules' names are ASCII. */
module *find_module(std::string_view name)
{
    char16_t wide[64];
    if (name.size() >= sizeof(wide) / sizeof(wide[0]))
        return nullptr;
    for (size_t i = 0; i < name.size(); i++)
        wide[i] = (unsigned char)name[i];
    return find_module(wide, name.size());
}

/* Export names are short: compared here rather than through the C library,
 * whose strcmp would be bound at the first lookup; strcmp's order. */
int compare_names(const char *a, const char *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return (unsigned char)*a - (unsigned char)*b;
}

/* The registered exports, a few, in the order they came. */
FARPROC find_registered(const export_entry *entries, size_t count, const char *name)
{
    for (size_t i = 0; i < count; i++)
        if (!compare_names(entries[i].name, name))
            return entries[i].fn;
    return nullptr;
}

/* A library's table, in strcmp order of the names. */
FARPROC find_in_table(const kivo::module_exports *table, const char *name)
{
    if (!table)
        return nullptr;
    size_t low = 0, high = table->count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        int order = compare_names(table->entries[mid].name, name);
        if (!order)
            return table->entries[mid].fn;
        if (order < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

module *module_of(HMODULE h)
{
    for (module &m : modules)
        if (reinterpret_cast<HMODULE>(&m) == h)
            return &m;
    return nullptr;
}

} // namespace

namespace kivo {

void register_export(const char *module_name, const char *name, FARPROC fn)
{
    module *m = find_module(module_name);
    if (!m || !name)
        return;

    std::lock_guard<std::mutex> guard(exports_lock);
    for (size_t i = 0; i < m->extra_count; i++) {
        if (strcmp(m->extra[i].name, name))
            continue;
        if (fn) {
            m->extra[i].fn = fn;
        } else {
            free(const_cast<char *>(m->extra[i].name));
            m->extra[i] = m->extra[--m->extra_count];
        }
        return;
    }
    if (!fn)
        return;
    char *copy = strdup(name);
    void *grown = copy ? realloc(m->extra, (m->extra_count + 1) * sizeof(*m->extra)) : nullptr;
    if (!grown) {
        free(copy);
        return;
    }
    m->extra = static_cast<export_entry *>(grown);
    m->extra[m->extra_count++] = {copy, fn};
}

void give_exports(const module_exports *tables)
{
    std::lock_guard<std::mutex> guard(exports_lock);
    for (const module_exports *t = tables; t->entries; t++)
        for (module &m : modules)
            if (m.id == t->module)
                m.table = t;
}

HMODULE layer_module_named(std::string_view name) { return reinterpret_cast<HMODULE>(find_module(name)); }

FARPROC find_export(HMODULE handle, const char *name)
{
    module *m = module_of(handle);
    if (!m)
        return nullptr;
    std::lock_guard<std::mutex> guard(exports_lock);
    if (FARPROC fn = find_registered(m->extra, m->extra_count, name))
        return fn;
    return find_in_table(m->table, name);
}

} // namespace kivo

extern "C" HMODULE WINAPI GetModuleHandleW(LPCWSTR lpModuleName)
{
    if (!lpModuleName)
        return kivo::program_module();
    size_t len = 0;
    while (lpModuleName[len])
        len++;
    if (module *m = find_module(lpModuleName, len))
        return reinterpret_cast<HMODULE>(m);
    SetLastError(ERROR_MOD_NOT_FOUND);
    return NULL;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    if (!hModule || hModule == kivo::program_module()) {
        SetLastError(ERROR_PROC_NOT_FOUND); /* the program exports nothing */
        return NULL;
    }
    if (!module_of(hModule)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    if (reinterpret_cast<uintptr_t>(lpProcName) >> 16 == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND); /* ordinals: the layer has none */
        return NULL;
    }
    if (FARPROC fn = kivo::find_export(hModule, lpProcName))
        return fn;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NULL;
}
