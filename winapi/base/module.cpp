/* Modules: the program (its synthesized image) and the layer's libraries, each
 * with an explicit export table, and the lookup of an export. Nothing here
 * traces: the debug channels bind their primitives through GetModuleHandleW
 * and GetProcAddress. */
#include <atomic>
#include <mutex>
#include <stdlib.h>
#include <string.h>

#include "base/module.h"
#include "base/text.h"

namespace {

using kivo::export_entry;
using kivo::layer_module;

/* An export registered for a module, with its name's hash and length. */
struct registered_export {
    const char *name;
    uint32_t hash;
    size_t length;
    FARPROC fn;
};

/* The exports registered for a module: a list never changed once it is
 * published, so that a lookup reads it without a lock. A registration makes
 * a new one and keeps the one it replaces, which a lookup may still be
 * reading (they are few: the runner's two, and the tests'). */
struct registered_list {
    const registered_list *replaced;
    size_t count;
    registered_export *entries; /* count of them, after the list in its block */
};

/* A module of the layer. Its HMODULE is the address of its record. */
struct module {
    layer_module id;
    const char16_t *name;                           /* lower case, without ".dll" */
    std::atomic<const kivo::module_exports *> table; /* its library's, once given (ntdll's is here) */
    std::atomic<const registered_list *> extra;     /* registered exports, searched first */
};

module modules[] = {
    {layer_module::ntdll, u"ntdll", {&kivo::ntdll_exports}, {nullptr}},
    {layer_module::kernel32, u"kernel32", {nullptr}, {nullptr}},
    {layer_module::user32, u"user32", {nullptr}, {nullptr}},
    {layer_module::shell32, u"shell32", {nullptr}, {nullptr}},
    {layer_module::ucrtbase, u"ucrtbase", {nullptr}, {nullptr}},
};

/* One registration or table given at a time. */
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

/* A narrow name, byte by byte: the modules' names are ASCII, and no other
 * byte matches them. */
module *find_module(std::string_view name)
{
    for (size_t i = name.size(); i; i--)
        if (name[i - 1] == '\\' || name[i - 1] == '/') {
            name.remove_prefix(i);
            break;
        }
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? (char)(c - 'A' + 'a') : c; };
    auto same = [&](std::string_view a, const char16_t *b) {
        size_t i = 0;
        for (; i < a.size() && b[i]; i++)
            if (lower(a[i]) != (char)b[i])
                return false;
        return i == a.size() && !b[i];
    };
    if (name.size() > 4 && same(name.substr(name.size() - 4), u".dll"))
        name.remove_suffix(4);
    for (module &m : modules)
        if (same(name, m.name))
            return &m;
    return nullptr;
}

/* Two names of length bytes, four at a time, the last four bytes last
 * (overlapping the word before them): compared here rather than through the
 * C library, whose memcmp is more than a short name needs. */
bool same_name(const char *a, const char *b, size_t length)
{
    uint32_t x, y;
    if (length < 4) {
        for (size_t i = 0; i < length; i++)
            if (a[i] != b[i])
                return false;
        return true;
    }
    for (size_t i = 0; i + 4 < length; i += 4) {
        memcpy(&x, a + i, 4);
        memcpy(&y, b + i, 4);
        if (x != y)
            return false;
    }
    memcpy(&x, a + length - 4, 4);
    memcpy(&y, b + length - 4, 4);
    return x == y;
}

/* The registered exports, a few, in the order they came. */
FARPROC find_registered(const registered_list *list, const char *name, size_t length, uint32_t hash)
{
    for (size_t i = 0; list && i < list->count; i++) {
        const registered_export &e = list->entries[i];
        if (e.hash == hash && e.length == length && same_name(e.name, name, length))
            return e.fn;
    }
    return nullptr;
}

/* A library's table, by its index: the slots from the one of the hash on, to
 * a free one; a name compared only where its hash and length are the name's. */
FARPROC find_in_table(const kivo::module_exports *table, const char *name, size_t length, uint32_t hash)
{
    if (!table || !table->slots)
        return nullptr;
    for (uint32_t at = hash & table->mask;; at = (at + 1) & table->mask) {
        uint16_t slot = table->slots[at];
        if (!slot)
            return nullptr;
        const export_entry &e = table->entries[slot - 1];
        if (e.hash == hash && e.length == length && same_name(e.name, name, length))
            return e.address();
    }
}

/* A handle is a module's record, or none of them. */
module *module_of(HMODULE h)
{
    uintptr_t at = reinterpret_cast<uintptr_t>(h) - reinterpret_cast<uintptr_t>(modules);
    return at < sizeof(modules) && at % sizeof(module) == 0 ? &modules[at / sizeof(module)] : nullptr;
}

} // namespace

namespace kivo {

void register_export(const char *module_name, const char *name, FARPROC fn)
{
    module *m = find_module(module_name);
    if (!m || !name)
        return;

    std::lock_guard<std::mutex> guard(exports_lock);
    const registered_list *old = m->extra.load(std::memory_order_relaxed);
    size_t count = old ? old->count : 0, found = count;
    for (size_t i = 0; i < count; i++)
        if (!strcmp(old->entries[i].name, name))
            found = i;
    if (found == count && !fn)
        return;
    /* the new list: the old one, with this name changed, taken away or added */
    size_t new_count = found < count ? (fn ? count : count - 1) : count + 1;
    registered_export entry = {};
    if (fn) {
        const char *copy = found < count ? old->entries[found].name : strdup(name);
        if (!copy)
            return;
        entry = {copy, kivo::export_hash(copy), strlen(copy), fn};
    }
    auto *list = static_cast<registered_list *>(malloc(sizeof(registered_list) + new_count * sizeof(registered_export)));
    if (!list) {
        if (fn && found == count)
            free(const_cast<char *>(entry.name));
        return;
    }
    list->replaced = old;
    list->count = 0;
    list->entries = reinterpret_cast<registered_export *>(list + 1);
    for (size_t i = 0; i < count; i++)
        if (i != found)
            list->entries[list->count++] = old->entries[i];
        else if (fn)
            list->entries[list->count++] = entry;
    if (found == count)
        list->entries[list->count++] = entry;
    m->extra.store(list, std::memory_order_release);
}

void give_exports(const module_exports *tables)
{
    std::lock_guard<std::mutex> guard(exports_lock);
    for (const module_exports *t = tables; t->entries; t++)
        for (module &m : modules)
            if (m.id == t->module)
                m.table.store(t, std::memory_order_release);
}

HMODULE layer_module_named(std::string_view name) { return reinterpret_cast<HMODULE>(find_module(name)); }

FARPROC find_export(HMODULE handle, std::string_view name)
{
    module *m = module_of(handle);
    if (!m)
        return nullptr;
    const uint32_t hash = export_hash(name);
    if (FARPROC fn = find_registered(m->extra.load(std::memory_order_acquire), name.data(), name.size(), hash))
        return fn;
    return find_in_table(m->table.load(std::memory_order_acquire), name.data(), name.size(), hash);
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
    if (FARPROC fn = kivo::find_export(hModule, std::string_view(lpProcName)))
        return fn;
    SetLastError(ERROR_PROC_NOT_FOUND);
    return NULL;
}
