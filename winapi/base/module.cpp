/* Modules: the program (its synthesized image) and the layer's libraries, each
 * with an explicit export table. Nothing here traces: the debug channels bind
 * their primitives through GetModuleHandleW and GetProcAddress. */
#include <mutex>
#include <stdlib.h>
#include <string.h>

#include <stdio.h>

#include "base/module.h"
#include "base/text.h"

/* Weak: what the debug channels stand on links without the rest of the layer. */
extern "C" const kivo::module_exports kivo_layer_exports[] __attribute__((weak));

namespace {

using kivo::export_entry;
using kivo::layer_module;

const export_entry ntdll_exports[] = {
    KIVO_EXPORT(NtCurrentTeb),
    KIVO_EXPORT(_vsnprintf),
};

/* A module of the layer. Its HMODULE is the address of its record. */
struct module {
    layer_module id;
    const char16_t *name; /* lower case, without ".dll" */
    export_entry *extra;  /* registered exports, searched first */
    size_t extra_count;
};

module modules[] = {
    {layer_module::ntdll, u"ntdll", nullptr, 0},       {layer_module::kernel32, u"kernel32", nullptr, 0},
    {layer_module::user32, u"user32", nullptr, 0},     {layer_module::shell32, u"shell32", nullptr, 0},
    {layer_module::ucrtbase, u"ucrtbase", nullptr, 0},
};

std::mutex extra_lock;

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

/* The built-in tables are in strcmp order of the names (module_exports.cpp). */
FARPROC find_export(const export_entry *entries, size_t count, const char *name)
{
    size_t low = 0, high = count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        int order = compare_names(entries[mid].name, name);
        if (!order)
            return entries[mid].fn;
        if (order < 0)
            low = mid + 1;
        else
            high = mid;
    }
    return nullptr;
}

/* ntdll's own table, or the one the rest of the layer gives the module when it is linked. */
FARPROC builtin_export(const module &m, const char *name)
{
    if (m.id == layer_module::ntdll)
        return find_export(ntdll_exports, sizeof(ntdll_exports) / sizeof(ntdll_exports[0]), name);
    if (kivo_layer_exports)
        for (const kivo::module_exports *t = kivo_layer_exports; t->entries; t++)
            if (t->module == m.id)
                return find_export(t->entries, t->count, name);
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
    char16_t wide[64];
    size_t len = strlen(module_name);
    if (len >= sizeof(wide) / sizeof(wide[0]))
        return;
    for (size_t i = 0; i < len; i++)
        wide[i] = (unsigned char)module_name[i];
    module *m = find_module(wide, len);
    if (!m || !name)
        return;

    std::lock_guard<std::mutex> guard(extra_lock);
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
    module *m = module_of(hModule);
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return NULL;
    }
    if (reinterpret_cast<uintptr_t>(lpProcName) >> 16 == 0) {
        SetLastError(ERROR_PROC_NOT_FOUND); /* ordinals: the layer has none */
        return NULL;
    }
    {
        std::lock_guard<std::mutex> guard(extra_lock);
        if (FARPROC fn = find_registered(m->extra, m->extra_count, lpProcName))
            return fn;
    }
    if (FARPROC fn = builtin_export(*m, lpProcName))
        return fn;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NULL;
}
