/* The table of tables and the one lookup of exports: what GetProcAddress finds
 * is what the PE runner binds (kivo::find_export), every library's table is in
 * the table of tables and in lookup order, and the base knows the libraries
 * above it only from what they give. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include <windows.h>

#include "base/module.h"
#include "internal/exports.h"

namespace {

const char *const module_names[] = {"ntdll", "kernel32", "user32", "shell32", "ucrtbase"};

HMODULE module(kivo::layer_module m) { return kivo::layer_module_named(module_names[(int)m]); }

TEST(ModuleExports, EveryLibraryIsInTheTableOfTablesInLookupOrder)
{
    std::set<int> libraries;
    size_t exports = 0;
    for (const kivo::module_exports *t = kivo_layer_exports; t->entries; t++) {
        EXPECT_TRUE(libraries.insert((int)t->module).second) << module_names[(int)t->module] << " twice";
        HMODULE m = module(t->module);
        ASSERT_NE(m, nullptr);
        for (size_t i = 0; i < t->count; i++, exports++) {
            const kivo::export_entry &e = t->entries[i];
            if (i) {
                EXPECT_LT(strcmp(t->entries[i - 1].name, e.name), 0) << e.name << " out of order";
            }
            EXPECT_EQ(e.hash, kivo::export_hash(e.name)) << e.name;
            FARPROC fn = e.address();
            EXPECT_NE(fn, nullptr) << e.name;
            EXPECT_EQ(kivo::find_export(m, e.name), fn) << e.name;
            EXPECT_EQ(GetProcAddress(m, e.name), fn) << e.name;
            /* only a whole name: not one it begins, nor one that goes on */
            std::string shorter(e.name, strlen(e.name) - 1), longer = std::string(e.name) + "A";
            EXPECT_EQ(kivo::find_export(m, shorter.c_str()), nullptr) << shorter;
            EXPECT_EQ(kivo::find_export(m, longer.c_str()), nullptr) << longer;
        }
    }
    EXPECT_EQ(libraries, (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(kivo_layer_exports[0].entries, kivo::ntdll_exports.entries); /* the base's own */
    EXPECT_GT(exports, 90u);
}

/* ucrtbase's export of that name, as a function of type F. */
template <typename F> F runtime(const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(u"ucrtbase.dll"), name)));
}

/* The runtime's exports are those the PE runner binds an image's imports to:
 * called through what GetProcAddress gives, each does its work. */
TEST(ModuleExports, TheRuntimesFunctionsWorkThroughTheirExports)
{
    for (const char *name : {"strlen", "wcslen", "strcmp", "wcsrchr", "strchr", "__acrt_iob_func", "memset", "wcscat", "exit"})
        ASSERT_NE(runtime<void (*)()>(name), nullptr) << name;
    char buffer[16] = "start";
    char16_t wide[8] = u"abc";
    EXPECT_EQ(runtime<size_t (*)(const char *)>("strlen")(buffer), 5u);
    EXPECT_EQ(runtime<size_t (*)(const char16_t *)>("wcslen")(wide), 3u);
    EXPECT_LT(runtime<int (*)(const char *, const char *)>("strcmp")("a", "b"), 0);
    const char16_t text[] = u"abab";
    EXPECT_EQ(runtime<const char16_t *(*)(const char16_t *, char16_t)>("wcsrchr")(text, u'a'), text + 2);
    EXPECT_EQ(runtime<const char *(*)(const char *, int)>("strchr")(buffer, 't'), buffer + 1);
    EXPECT_EQ(runtime<FILE *(*)(unsigned)>("__acrt_iob_func")(2), stderr);
    runtime<void *(*)(void *, int, size_t)>("memset")(buffer, 'x', 3);
    EXPECT_STREQ(buffer, "xxxrt");
    runtime<char16_t *(*)(char16_t *, const char16_t *)>("wcscat")(wide, u"de");
    EXPECT_EQ(std::u16string(wide), u"abcde");

    /* exit ends the process with its status */
    auto exit_fn = runtime<void (*)(int)>("exit");
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (!child)
        exit_fn(7);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

TEST(ModuleExports, AModuleIsNamedAsAProgramNamesIt)
{
    struct {
        const char *name;
        const char *module; /* NULL: none */
    } cases[] = {
        {"kernel32", "kernel32"},
        {"KERNEL32.DLL", "kernel32"},
        {"Shell32.Dll", "shell32"},
        {"C:\\windows\\system32\\user32.dll", "user32"},
        {"/usr/lib/ucrtbase.dll", "ucrtbase"},
        {"ntdll.dl", nullptr},
        {"ntdll.dll.dll", nullptr},
        {".dll", nullptr},
        {"", nullptr},
        {"gdi32", nullptr},
        {"kernel32\xc4\xb1", nullptr},
    };
    for (auto &c : cases) {
        SetLastError(1234);
        HMODULE m = kivo::layer_module_named(c.name);
        EXPECT_EQ(GetLastError(), 1234u) << c.name;
        if (!c.module) {
            EXPECT_EQ(m, nullptr) << c.name;
            continue;
        }
        std::u16string wide(c.module, c.module + strlen(c.module));
        EXPECT_EQ(m, GetModuleHandleW(wide.c_str())) << c.name;
        EXPECT_NE(m, nullptr) << c.name;
    }
    /* a long path that ends in a module's name is the module, as for GetModuleHandleW */
    std::string long_path = std::string(300, 'x') + "\\ntdll";
    EXPECT_EQ(kivo::layer_module_named(long_path), GetModuleHandleW((std::u16string(300, u'x') + u"\\ntdll").c_str()));
    EXPECT_NE(kivo::layer_module_named(long_path), nullptr);
    EXPECT_EQ(kivo::layer_module_named(std::string(300, 'x') + "ntdll"), nullptr);
}

INT_PTR WINAPI given_export() { return 3; }
INT_PTR WINAPI registered_export() { return 4; }
INT_PTR WINAPI other_export() { return 5; }

constexpr kivo::export_entry given_entries[] = {KIVO_EXPORT_AS("GivenExport", given_export)};

/* Names whose hashes meet in a table of 32 slots: x35, x7 and x95 want the
 * last slot (and wrap around to the first), x16 the first, x104, x42 and x63
 * the second, x11 and x28 the one before the last. The index holds each in
 * the next free slot, and every one is found, by its whole name. */
constexpr kivo::export_entry crowded_entries[] = {
    KIVO_EXPORT_AS("x104", given_export), KIVO_EXPORT_AS("x11", registered_export), KIVO_EXPORT_AS("x16", other_export),
    KIVO_EXPORT_AS("x28", given_export),  KIVO_EXPORT_AS("x35", registered_export), KIVO_EXPORT_AS("x42", other_export),
    KIVO_EXPORT_AS("x63", given_export),  KIVO_EXPORT_AS("x7", registered_export),  KIVO_EXPORT_AS("x95", other_export),
};

/* A table given replaces its module's: what the libraries give is all the base
 * knows of them; an export registered still comes first. */
TEST(ModuleExports, ATableGivenIsTheModulesTable)
{
    HMODULE user32 = GetModuleHandleW(u"user32.dll"), kernel32 = GetModuleHandleW(u"kernel32.dll");
    FARPROC load_string = GetProcAddress(user32, "LoadStringW");
    FARPROC exit_process = GetProcAddress(kernel32, "ExitProcess");
    ASSERT_NE(load_string, nullptr);

    const kivo::module_exports tables[] = {kivo::exports_of<given_entries>(kivo::layer_module::user32), {}};
    kivo::give_exports(tables);
    EXPECT_EQ(GetProcAddress(user32, "GivenExport"), given_export);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(user32, "LoadStringW"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(kernel32, "ExitProcess"), exit_process); /* the others keep theirs */
    kivo::register_export("user32", "GivenExport", registered_export);
    EXPECT_EQ(kivo::find_export(user32, "GivenExport"), registered_export);
    kivo::register_export("user32", "GivenExport", nullptr);
    EXPECT_EQ(kivo::find_export(user32, "GivenExport"), given_export);

    kivo::give_exports(kivo_layer_exports);
    EXPECT_EQ(GetProcAddress(user32, "LoadStringW"), load_string);
    EXPECT_EQ(GetProcAddress(user32, "GivenExport"), nullptr);

    /* the runner's ExitProcess, registered, is what both find */
    kivo::register_export("kernel32.dll", "ExitProcess", registered_export);
    EXPECT_EQ(kivo::find_export(kernel32, "ExitProcess"), registered_export);
    EXPECT_EQ(GetProcAddress(kernel32, "ExitProcess"), registered_export);
    kivo::register_export("kernel32.dll", "ExitProcess", nullptr);
    EXPECT_EQ(kivo::find_export(kernel32, "ExitProcess"), exit_process);

    int dummy;
    EXPECT_EQ(kivo::find_export(reinterpret_cast<HMODULE>(&dummy), "ExitProcess"), nullptr);
    EXPECT_EQ(kivo::find_export(GetModuleHandleW(NULL), "ExitProcess"), nullptr);
}

TEST(ModuleExports, NamesWhoseHashesMeetAreEachFound)
{
    using index = kivo::export_index<crowded_entries>;
    static_assert(index::size == 32);
    const kivo::module_exports table = kivo::exports_of<crowded_entries>(kivo::layer_module::user32);
    /* one a slot, and at least two that wanted the same one */
    std::set<uint32_t> wanted;
    size_t filled = 0;
    for (size_t at = 0; at < index::size; at++)
        filled += table.slots[at] != 0;
    for (const kivo::export_entry &e : crowded_entries)
        wanted.insert(e.hash & table.mask);
    EXPECT_EQ(filled, 9u);
    HMODULE user32 = GetModuleHandleW(u"user32.dll");
    const kivo::module_exports tables[] = {table, {}};
    kivo::give_exports(tables);
    for (const kivo::export_entry &e : crowded_entries) {
        EXPECT_EQ(kivo::find_export(user32, e.name), e.address()) << e.name;
        EXPECT_EQ(kivo::find_export(user32, (std::string(e.name) + e.name).c_str()), nullptr) << e.name;
    }
    EXPECT_EQ(kivo::find_export(user32, "x1"), nullptr);
    EXPECT_EQ(kivo::find_export(user32, std::string_view("x7\0", 3)), nullptr); /* the whole name */
    EXPECT_EQ(kivo::find_export(user32, ""), nullptr);
    kivo::give_exports(kivo_layer_exports);
    EXPECT_EQ(wanted, (std::set<uint32_t>{30, 31, 0, 1})) << "the names do not meet as this test means them to";
}

} // namespace
