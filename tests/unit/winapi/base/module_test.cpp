/* Modules and exports: the program's own image and its headers, the layer's
 * libraries by every spelling of their names, the export tables, and exports
 * registered at run time. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <set>
#include <string>
#include <unordered_map>

#include <windows.h>
#include <winternl.h>

#include "base/module.h"
#include "internal/exports.h"
#include "wide_strings.h"

namespace {

// Looks modules up by name and exports by module and name, and compares the answers with addresses
// the test can take itself. The later tests change the layer's own table through register_export,
// which the whole process shares, so they remove the names they add before they end. The last two
// tests look at the hash behind the lookup: that it is the same at build and run time, and that
// names with equal hashes stay apart.
TEST(Modules, ProgramIsItsImage)
{
    HMODULE self = GetModuleHandleW(NULL);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self, kivo::program_module());
    // In the 64-bit PEB the second pointer of Reserved3 holds the image base, so the handle, the
    // PEB and the layer must agree on one address.
    EXPECT_EQ(static_cast<void *>(self), NtCurrentTeb()->ProcessEnvironmentBlock->Reserved3[1]);
    EXPECT_EQ(NtCurrentTeb(), NtCurrentTeb());

    const BYTE *base = reinterpret_cast<const BYTE *>(self);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    EXPECT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
    // e_lfanew counts bytes from the image base, which is why base is a BYTE pointer.
    const IMAGE_NT_HEADERS *nt = reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    EXPECT_EQ(nt->Signature, (DWORD)IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->FileHeader.SizeOfOptionalHeader, sizeof(IMAGE_OPTIONAL_HEADER64));
    EXPECT_EQ(nt->OptionalHeader.Magic, 0x20b);
    EXPECT_EQ(nt->OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
}

TEST(Modules, LayerLibraries)
{
    const char16_t *names[] = {u"ntdll.dll", u"kernel32.dll", u"user32.dll", u"shell32.dll", u"ucrtbase.dll"};
    // The set starts with the program's own handle, so the insert below fails if a library shares
    // its handle with the program or with an earlier library.
    std::set<HMODULE> seen{GetModuleHandleW(NULL)};
    for (const char16_t *name : names) {
        HMODULE m = GetModuleHandleW(name);
        ASSERT_NE(m, nullptr) << u8(name);
        EXPECT_TRUE(seen.insert(m).second) << u8(name);
        /* without case, without ".dll", with a directory */
        std::u16string bare(name, kivo::utf8_to_utf16(u8(name)).size() - 4);
        // Only a to z move, by 32: "kernel32.dll" becomes "KERNEL32.DLL", its digits and dot
        // unchanged.
        std::u16string upper;
        for (char16_t c : std::u16string(name))
            upper += (c >= 'a' && c <= 'z') ? (char16_t)(c - 32) : c;
        // The bare name drops the last four units, so "kernel32.dll" is looked up as "kernel32".
        EXPECT_EQ(GetModuleHandleW(bare.c_str()), m);
        EXPECT_EQ(GetModuleHandleW(upper.c_str()), m);
        EXPECT_EQ(GetModuleHandleW((u"C:\\windows\\system32\\" + std::u16string(name)).c_str()), m);
    }
    // Near misses: "ntdll.dll.dll" shows that at most one ".dll" is dropped, and the empty name is
    // not taken for the program as NULL is.
    for (const char16_t *unknown : {u"foo.dll", u"ntdll.dl", u"", u"ntdll.dll.dll", u"gdi32"}) {
        // Cleared before each failing call, so that the code read afterwards can only come from
        // that call.
        SetLastError(0);
        EXPECT_EQ(GetModuleHandleW(unknown), nullptr) << u8(unknown);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
}

TEST(Modules, ExportTables)
{
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    // The cast goes through void (*)() because GCC accepts that type as a step between unlike
    // function types without a warning.
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(_vsnprintf)));
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    EXPECT_EQ(GetProcAddress(kernel32, "GetLastError"),
              reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(GetLastError)));
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"user32.dll"), "LoadStringW"), nullptr);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"ucrtbase.dll"), "__stdio_common_vsprintf"), nullptr);
    /* every export of the tables is found by its name, through the index made with the table */
    const char16_t *dll_names[] = {u"ntdll", u"kernel32", u"user32", u"shell32", u"ucrtbase"};
    size_t exports = 0;
    // The list ends at the entry whose entries pointer is null; the count runs on across all
    // tables.
    for (const kivo::module_exports *t = kivo_layer_exports; t->entries; t++)
        for (size_t i = 0; i < t->count; i++, exports++)
            EXPECT_EQ(GetProcAddress(GetModuleHandleW(dll_names[(int)t->module]), t->entries[i].name), t->entries[i].address())
                << t->entries[i].name;
    // Without a lower bound an empty list would pass the loop above with nothing compared.
    EXPECT_GT(exports, 40u);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"shell32.dll"), "ShellExecuteExW"), nullptr);

    /* the debug primitives are not exported by default */
    for (const char *name : {"__kivo_dbg_strdup", "__kivo_dbg_output", "__kivo_dbg_get_channel_flags",
                             "__kivo_dbg_header", "vsnprintf", "_VSNPRINTF"}) {
        SetLastError(0);
        // The last two names differ from the exported _vsnprintf by an underscore and by case:
        // unlike module names, export names match exactly.
        EXPECT_EQ(GetProcAddress(ntdll, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND) << name;
    }
    SetLastError(0);
    // An ordinal travels as a small integer in the name pointer, so it has to be recognised before
    // anything reads it as a string.
    EXPECT_EQ(GetProcAddress(ntdll, reinterpret_cast<LPCSTR>(1)), nullptr); /* by ordinal */
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(NULL), "wmain"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    int dummy;
    SetLastError(0);
    // The address of a local is no module, so the error is about the module, although the name
    // exists in ntdll.
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&dummy), "_vsnprintf"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

// Differing results keep the two bodies distinct, so a linker that merges identical functions
// cannot give both one address.
INT_PTR WINAPI first_export() { return 1; }
INT_PTR WINAPI second_export() { return 2; }

TEST(Modules, RegisterExport)
{
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), nullptr);
    kivo::register_export("ntdll.dll", "kivo_test_export", first_export);
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), first_export);
    // The module is found without case or ".dll" here too, so this reaches the same entry as the
    // call before.
    kivo::register_export("NTDLL", "kivo_test_export", second_export); /* replaces */
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), second_export);
    // A registration belongs to its one module.
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "kivo_test_export"), nullptr);

    /* a registered export hides a built-in one until it is removed */
    FARPROC builtin = GetProcAddress(ntdll, "_vsnprintf");
    kivo::register_export("ntdll.dll", "_vsnprintf", first_export);
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), first_export);
    // A null address takes away the registration only; the built-in export shows again.
    kivo::register_export("ntdll.dll", "_vsnprintf", nullptr);
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), builtin);

    kivo::register_export("ntdll.dll", "kivo_test_export", nullptr);
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), nullptr);
    kivo::register_export("nosuch.dll", "kivo_test_export", first_export); /* ignored */
}

/* The hash made by the compiler for a table and the one made at run time for
 * a name looked up are the same, whatever its length and bytes. */
TEST(Modules, ExportHashIsTheSameAtBuildAndRunTime)
{
    struct row {
        const char *name;
        size_t length;
        uint32_t built;
    };
// sizeof(s) - 1 keeps zeros inside a name: "x\0y\0z" has 5 bytes, where strlen would stop after 1.
#define KIVO_HASHED(s) {s, sizeof(s) - 1, kivo::export_hash(std::string_view(s, sizeof(s) - 1))}
    // constexpr forces the hashes to be computed by the compiler. The bytes from 0x80 up would
    // give different results if one side widened them as signed and the other as unsigned.
    static constexpr row rows[] = {
        KIVO_HASHED(""),          KIVO_HASHED("a"),         KIVO_HASHED("ab"),          KIVO_HASHED("abc"),
        KIVO_HASHED("abcd"),      KIVO_HASHED("abcde"),     KIVO_HASHED("abcdef"),      KIVO_HASHED("abcdefg"),
        KIVO_HASHED("abcdefgh"),  KIVO_HASHED("abcdefghi"), KIVO_HASHED("\xff\x80\x7f"), KIVO_HASHED("\xff\xfe\xfd\xfc\xfb"),
        KIVO_HASHED("GetProcAddress"), KIVO_HASHED("x\0y\0z"),
    };
#undef KIVO_HASHED
    for (const row &r : rows) {
        std::string copy(r.name, r.length); /* a name the compiler cannot see */
        EXPECT_EQ(kivo::export_hash(copy), r.built) << copy.size() << " bytes";
    }
}

/* Two names of one length with one hash (found among names made for it) are
 * told apart by their bytes. */
TEST(Modules, NamesWithTheSameHashAreToldApart)
{
    // The length sits in the upper 32 bits of the key and the hash in the lower, so names of
    // different lengths never count as a pair.
    std::unordered_map<uint64_t, std::string> seen; /* by length and hash */
    std::string first, second;
    char name[32];
    for (unsigned i = 0; i < 4000000 && first.empty(); i++) {
        /* 12 bytes, the last word whole; 11, the last word short */
        for (const char *format : {"kivo_%07x", "kivo_%06x"}) {
            // snprintf fills the buffer while the arguments are evaluated, before the constructor
            // copies from it.
            std::string n(name, (size_t)snprintf(name, sizeof(name), format, i));
            // emplace leaves an existing entry alone, so at still points to the earlier name of
            // the pair.
            auto [at, added] = seen.emplace((uint64_t)n.size() << 32 | kivo::export_hash(n), n);
            if (!added) {
                first = at->second;
                second = n;
                break;
            }
        }
    }
    ASSERT_FALSE(first.empty()) << "no two names with one hash";
    ASSERT_EQ(kivo::export_hash(first), kivo::export_hash(second));
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    kivo::register_export("ntdll.dll", first.c_str(), first_export);
    kivo::register_export("ntdll.dll", second.c_str(), second_export);
    EXPECT_EQ(GetProcAddress(ntdll, first.c_str()), first_export) << first;
    EXPECT_EQ(GetProcAddress(ntdll, second.c_str()), second_export) << second;
    kivo::register_export("ntdll.dll", first.c_str(), nullptr);
    // Removing one name must leave its twin, and the removed name must not find the twin instead.
    EXPECT_EQ(GetProcAddress(ntdll, second.c_str()), second_export) << second;
    EXPECT_EQ(GetProcAddress(ntdll, first.c_str()), nullptr) << first;
    kivo::register_export("ntdll.dll", second.c_str(), nullptr);
}

} // namespace
