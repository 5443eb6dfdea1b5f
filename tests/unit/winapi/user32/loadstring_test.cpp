/* LoadStringW over the program's string table, generated from start.rc:
 * texts, buffer sizes, the read-only pointer form, and failures. */
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "help_text.h"
#include "wide_strings.h"

namespace {

TEST(LoadString, TheProgramsTable)
{
    HMODULE self = GetModuleHandleW(NULL);
    static WCHAR msg[2048];
    const std::string &table = tables::help_text();
    ASSERT_FALSE(table.empty());
    // The result counts the units copied without the closing NUL, so it equals the table's size
    // only if nothing was cut off.
    EXPECT_EQ(LoadStringW(self, 101, msg, 2048), (int)table.size());
    std::u16string help(msg);
    ASSERT_EQ(help, std::u16string(table.begin(), table.end()));
    EXPECT_EQ(help.back(), u'\n');
    // Together with the line above: the text ends in exactly one newline.
    EXPECT_NE(help[help.size() - 2], u'\n');
    EXPECT_EQ(help.substr(0, 31), u"Start a program, or open a docu");
    size_t lines = 0;
    for (char16_t c : help)
        lines += c == u'\n';
    EXPECT_EQ(lines, 27u);

    EXPECT_EQ(LoadStringW(self, 103, msg, 2048), 109);
    EXPECT_EQ(u8(msg), "Application could not be started, or no application associated with the specified "
                       "file.\nShellExecuteEx failed");
    // A null module means the program itself, so the same table answers.
    EXPECT_EQ(LoadStringW(NULL, 104, msg, 2048), 66);
    EXPECT_EQ(u8(msg), "Could not translate the specified Unix filename to a DOS filename.");
}

TEST(LoadString, BufferSizes)
{
    HMODULE self = GetModuleHandleW(NULL);
    WCHAR buf[16];
    for (auto &c : buf)
        c = u'#';
    // Room for ten units gives nine letters and the NUL in buf[9]; buf[10] has to keep its mark.
    EXPECT_EQ(LoadStringW(self, 104, buf, 10), 9);
    EXPECT_EQ(u8(buf), "Could not");
    EXPECT_EQ(buf[10], u'#');
    buf[0] = u'#';
    // Room for one unit holds the NUL alone, so nothing is counted.
    EXPECT_EQ(LoadStringW(self, 104, buf, 1), 0);
    EXPECT_EQ(buf[0], 0);

    const WCHAR *text = NULL;
    // With size 0 the buffer argument is taken as the place for a pointer to the text itself. That
    // text need not end in a NUL, so only a counted piece is read.
    EXPECT_EQ(LoadStringW(self, 101, reinterpret_cast<LPWSTR>(&text), 0), (int)tables::help_text().size());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::u16string(text, 5), u"Start");
}

TEST(LoadString, Failures)
{
    WCHAR buf[8] = {u'#', 0};
    // Cleared so that an error left by an earlier call cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(LoadStringW(GetModuleHandleW(NULL), 102, buf, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_NAME_NOT_FOUND);
    EXPECT_EQ(buf[0], u'#'); /* untouched */
    SetLastError(0);
    // The program has a string 101, but this module does not supply it, and the error differs from
    // that of a missing string.
    EXPECT_EQ(LoadStringW(reinterpret_cast<HINSTANCE>(GetModuleHandleW(u"user32.dll")), 101, buf, 8), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_RESOURCE_DATA_NOT_FOUND);
    EXPECT_EQ(buf[0], u'#');
}

} // namespace
