/* Modules and exports: the program's own image and its headers, the layer's
 * libraries by every spelling of their names, the export tables, and exports
 * registered at run time. */
#include <gtest/gtest.h>

#include <stdio.h>

#include <set>
#include <string>

#include <windows.h>
#include <winternl.h>

#include "base/module.h"
#include "internal/exports.h"
#include "wide_strings.h"

namespace {

TEST(Modules, ProgramIsItsImage)
{
    HMODULE self = GetModuleHandleW(NULL);
    ASSERT_NE(self, nullptr);
    EXPECT_EQ(self, kivo::program_module());
    EXPECT_EQ(static_cast<void *>(self), NtCurrentTeb()->ProcessEnvironmentBlock->Reserved3[1]);
    EXPECT_EQ(NtCurrentTeb(), NtCurrentTeb());

    const BYTE *base = reinterpret_cast<const BYTE *>(self);
    const IMAGE_DOS_HEADER *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
    EXPECT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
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
    std::set<HMODULE> seen{GetModuleHandleW(NULL)};
    for (const char16_t *name : names) {
        HMODULE m = GetModuleHandleW(name);
        ASSERT_NE(m, nullptr) << u8(name);
        EXPECT_TRUE(seen.insert(m).second) << u8(name);
        /* without case, without ".dll", with a directory */
        std::u16string bare(name, kivo::utf8_to_utf16(u8(name)).size() - 4);
        std::u16string upper;
        for (char16_t c : std::u16string(name))
            upper += (c >= 'a' && c <= 'z') ? (char16_t)(c - 32) : c;
        EXPECT_EQ(GetModuleHandleW(bare.c_str()), m);
        EXPECT_EQ(GetModuleHandleW(upper.c_str()), m);
        EXPECT_EQ(GetModuleHandleW((u"C:\\windows\\system32\\" + std::u16string(name)).c_str()), m);
    }
    for (const char16_t *unknown : {u"foo.dll", u"ntdll.dl", u"", u"ntdll.dll.dll", u"gdi32"}) {
        SetLastError(0);
        EXPECT_EQ(GetModuleHandleW(unknown), nullptr) << u8(unknown);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
    }
}

TEST(Modules, ExportTables)
{
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(_vsnprintf)));
    HMODULE kernel32 = GetModuleHandleW(u"kernel32.dll");
    EXPECT_EQ(GetProcAddress(kernel32, "GetLastError"),
              reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(GetLastError)));
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"user32.dll"), "LoadStringW"), nullptr);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"ucrtbase.dll"), "__stdio_common_vsprintf"), nullptr);
    /* every export of the tables is found by its name, through the index made with the table */
    const char16_t *dll_names[] = {u"ntdll", u"kernel32", u"user32", u"shell32", u"ucrtbase"};
    size_t exports = 0;
    for (const kivo::module_exports *t = kivo_layer_exports; t->entries; t++)
        for (size_t i = 0; i < t->count; i++, exports++)
            EXPECT_EQ(GetProcAddress(GetModuleHandleW(dll_names[(int)t->module]), t->entries[i].name), t->entries[i].address())
                << t->entries[i].name;
    EXPECT_GT(exports, 40u);
    EXPECT_NE(GetProcAddress(GetModuleHandleW(u"shell32.dll"), "ShellExecuteExW"), nullptr);

    /* the debug primitives are not exported by default */
    for (const char *name : {"__kivo_dbg_strdup", "__kivo_dbg_output", "__kivo_dbg_get_channel_flags",
                             "__kivo_dbg_header", "vsnprintf", "_VSNPRINTF"}) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(ntdll, name), nullptr) << name;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND) << name;
    }
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(ntdll, reinterpret_cast<LPCSTR>(1)), nullptr); /* by ordinal */
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(NULL), "wmain"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PROC_NOT_FOUND);
    int dummy;
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&dummy), "_vsnprintf"), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_MOD_NOT_FOUND);
}

INT_PTR WINAPI first_export() { return 1; }
INT_PTR WINAPI second_export() { return 2; }

TEST(Modules, RegisterExport)
{
    HMODULE ntdll = GetModuleHandleW(u"ntdll.dll");
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), nullptr);
    kivo::register_export("ntdll.dll", "kivo_test_export", first_export);
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), first_export);
    kivo::register_export("NTDLL", "kivo_test_export", second_export); /* replaces */
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), second_export);
    EXPECT_EQ(GetProcAddress(GetModuleHandleW(u"kernel32.dll"), "kivo_test_export"), nullptr);

    /* a registered export hides a built-in one until it is removed */
    FARPROC builtin = GetProcAddress(ntdll, "_vsnprintf");
    kivo::register_export("ntdll.dll", "_vsnprintf", first_export);
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), first_export);
    kivo::register_export("ntdll.dll", "_vsnprintf", nullptr);
    EXPECT_EQ(GetProcAddress(ntdll, "_vsnprintf"), builtin);

    kivo::register_export("ntdll.dll", "kivo_test_export", nullptr);
    EXPECT_EQ(GetProcAddress(ntdll, "kivo_test_export"), nullptr);
    kivo::register_export("nosuch.dll", "kivo_test_export", first_export); /* ignored */
}

} // namespace
