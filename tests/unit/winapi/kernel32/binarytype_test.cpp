/* GetBinaryTypeW: programs of every format told from everything else. */
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include <windows.h>

#include "scratch_files.h"

namespace {

std::string elf_header(unsigned char cls, unsigned type, unsigned machine)
{
    std::string h(64, '\0');
    memcpy(&h[0], "\177ELF", 4);
    h[4] = (char)cls;
    h[5] = 1; /* little endian */
    h[16] = (char)type;
    h[18] = (char)(machine & 0xff);
    h[19] = (char)(machine >> 8);
    return h;
}

std::string pe_image(unsigned machine, unsigned magic, unsigned characteristics)
{
    std::string h(0x80 + 26, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    h[0x3c] = (char)0x80;
    memcpy(&h[0x80], "PE\0\0", 4);
    h[0x84] = (char)(machine & 0xff);
    h[0x85] = (char)(machine >> 8);
    h[0x80 + 22] = (char)(characteristics & 0xff);
    h[0x80 + 23] = (char)(characteristics >> 8);
    h[0x80 + 24] = (char)(magic & 0xff);
    h[0x80 + 25] = (char)(magic >> 8);
    return h;
}

TEST(GetBinaryType, TellsProgramsFromEverythingElse)
{
    scratch_dir d;
    std::string ne(0x80 + 26, '\0');
    ne[0] = 'M', ne[1] = 'Z', ne[0x3c] = (char)0x80, ne[0x80] = 'N', ne[0x81] = 'E';
    const struct {
        std::string name, content;
        mode_t mode;
        BOOL ok;
        DWORD type_or_error;
    } cases[] = {
        {"elf64", elf_header(2, 3, 62), 0755, TRUE, SCS_64BIT_BINARY},
        {"elf32", elf_header(1, 2, 3), 0644, TRUE, SCS_32BIT_BINARY},
        {"object.o", elf_header(2, 1, 62), 0755, FALSE, ERROR_BAD_EXE_FORMAT},
        {"pe32.exe", pe_image(0x14c, 0x10b, 0x0102), 0644, TRUE, SCS_32BIT_BINARY},
        {"pe64.exe", pe_image(0x8664, 0x20b, 0x0022), 0644, TRUE, SCS_64BIT_BINARY},
        {"lib.dll", pe_image(0x8664, 0x20b, 0x2022), 0644, FALSE, ERROR_BAD_EXE_FORMAT},
        {"dos.exe", "MZ" + std::string(100, 'x'), 0644, TRUE, SCS_DOS_BINARY},
        {"win16.exe", ne, 0644, TRUE, SCS_WOW_BINARY},
        {"script", "#!/bin/sh\nexit 0\n", 0755, TRUE, SCS_64BIT_BINARY},
        {"script-no-x", "#!/bin/sh\nexit 0\n", 0644, FALSE, ERROR_BAD_EXE_FORMAT},
        {"script-lost", "#! /nonexistent/sh\n", 0755, TRUE, SCS_POSIX_BINARY},
        {"notes.txt", "just text\n", 0755, FALSE, ERROR_BAD_EXE_FORMAT},
        {"empty", "", 0755, FALSE, ERROR_BAD_EXE_FORMAT},
    };
    for (auto &c : cases) {
        std::u16string name = z_form(d.file(c.name, c.content, c.mode));
        DWORD type = 0xdead;
        SetLastError(0);
        BOOL ok = GetBinaryTypeW(name.c_str(), &type);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(ok ? type : GetLastError(), c.type_or_error) << c.name;
    }
    DWORD type;
    EXPECT_FALSE(GetBinaryTypeW(z_form(d.path).c_str(), &type));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(GetBinaryTypeW(z_form(d.path + "/missing").c_str(), &type));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(GetBinaryTypeW(z_form(d.path + "/nodir/missing").c_str(), &type));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

} // namespace
