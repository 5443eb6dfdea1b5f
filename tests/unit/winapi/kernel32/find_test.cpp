/* Wildcards, and FindFirstFileW / FindNextFileW over them. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <set>
#include <string>

#include <windows.h>

#include "internal/dirlist.h"
#include "scratch_files.h"
#include "test_drives.h"
#include "wide_strings.h"

namespace {

// Holds the wildcard matcher to a table of patterns and names, then runs searches over a scratch
// directory that is filled under its Unix name and searched mainly under its DOS name. The name
// searches go through find_all, which gathers what was found and the last error that ended the
// search. Both halves rest on the same rules: case is ignored, and a star inside a file's name
// appears as a mapped character, so it cannot act as a wildcard.
TEST(Wildcards, Table)
{
    struct {
        const char16_t *pattern, *name;
        bool match;
    } cases[] = {
        {u"tool.*", u"tool", true}, /* a dot before only wildcards also matches the end */
        {u"tool.*", u"tool.exe", true},
        {u"tool.*", u"tool.tar.gz", true},
        {u"tool.*", u"TOOL.EXE", true},
        {u"TOOL.*", u"tool.Exe", true},
        {u"tool.*", u"toolx", false},
        {u"tool.*", u"tools.exe", false},
        {u"tool.*", u"too", false},
        {u"tool.??", u"tool", true},
        {u"tool.?", u"tool.ex", false},
        {u"tool.", u"tool", true},
        {u"a.b.*", u"a.b", true},
        {u"*.*", u"abc", true}, /* every name */
        {u"*.*", u"a.b.c", true},
        {u"*.*", u".", true},
        {u"*.*", u"..", true},
        {u"*.*?", u".", true}, /* the first * takes the name, the dot its end */
        {u"*.*?", u"a.", true},
        {u"*a.*?", u"xa.a", true},
        {u"*.?*", u"ab", true},
        {u"*.x*", u"ab", false},
        {u"*", u"anything at all", true},
        {u"?", u"a", true},
        {u"?", u"ab", false},
        {u"a?c", u"abc", true},
        {u"a?c", u"ac", false},
        {u"*.exe", u"tool.exe", true},
        {u"*.exe", u"tool.EXE", true},
        {u"*.exe", u"tool.exe.bak", false},
        {u"t*l", u"tl", true},
        {u"t*l", u"tool", true},
        {u"t*l", u"tools", false},
        {u"*a*b", u"xaybab", true},
        {u"*a*b", u"xaybx", false},
        {u"**x", u"abx", true},
        {u"tool", u"TOOL", true},
        {u"tool", u"tool.exe", false},
        {u"\u00c9t\u00c9*", u"\u00e9t\u00e9.txt", true},
        {u"a\uF02Ab", u"a\uF02Ab", true}, /* a mapped '*' is a plain character */
        {u"a\uF02Ab", u"axb", false},
    };
    for (auto &t : cases)
        EXPECT_EQ(kivo::wildcard_match(t.pattern, t.name), t.match) << u8(t.pattern) << " vs " << u8(t.name);
}

// A set, so the order in which the directory is listed does not matter. The error is the reason
// there was no first match, or else what stopped FindNextFileW: ERROR_NO_MORE_FILES after a full
// listing.
std::set<std::string> find_all(const std::u16string &pattern, DWORD *error)
{
    std::set<std::string> names;
    WIN32_FIND_DATAW data;
    SetLastError(0);
    HANDLE h = FindFirstFileW(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return names;
    }
    // FindFirstFileW has already filled data with the first match, so that name is stored before
    // the next one is asked for.
    do
        names.insert(u8(data.cFileName));
    while (FindNextFileW(h, &data));
    *error = GetLastError();
    // Closed only after the last error is copied, so nothing the close does can replace it.
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST(FindFile, PatternsAndErrors)
{
    scratch dir("find");
    // a*b is a legal name on Unix but not on Windows: the *.* case expects it back with U+F02A in
    // place of the star.
    for (const char *n : {"tool", "tool.exe", "Tool.tar.gz", "other.txt", "a*b"})
        touch(dir.unix + "/" + n);
    mkdir((dir.unix + "/Sub").c_str(), 0755);

    using names = std::set<std::string>;
    struct {
        std::u16string pattern;
        names want;
        DWORD error;
    } cases[] = {
        {u"\\TOOL.*", {"tool", "tool.exe", "Tool.tar.gz"}, ERROR_NO_MORE_FILES},
        {u"\\*.*", {".", "..", "tool", "tool.exe", "Tool.tar.gz", "other.txt", "a\uF02Ab", "Sub"}, ERROR_NO_MORE_FILES},
        {u"\\sub", {"Sub"}, ERROR_NO_MORE_FILES},
        {u"/*.TXT", {"other.txt"}, ERROR_NO_MORE_FILES},
        {u"\\nothing*", {}, ERROR_FILE_NOT_FOUND},
        {u"\\missing\\*", {}, ERROR_PATH_NOT_FOUND},
        {u"\\tool\\*", {}, ERROR_PATH_NOT_FOUND}, /* a file on the way */
        {u"\\", {}, ERROR_FILE_NOT_FOUND},
        {u"\\a\"*", {}, ERROR_INVALID_NAME}, /* no name holds a quote */
    };
    for (auto &t : cases) {
        DWORD error = 0;
        EXPECT_EQ(find_all(dir.dos + t.pattern, &error), t.want) << u8(t.pattern);
        EXPECT_EQ(error, t.error) << u8(t.pattern);
    }

    DWORD error = 0;
    EXPECT_EQ(find_all(u"\\\\?\\unix" + u16(dir.unix) + u"/tool.e*", &error), names{"tool.exe"});
    {
        // Patterns without a root start from the current directory, and so does C:tool.exe, which
        // has no separator after its colon.
        in_directory here(dir.unix);
        EXPECT_EQ(find_all(u"other.*", &error), names{"other.txt"});
        EXPECT_EQ(find_all(u"C:tool.exe", &error), names{"tool.exe"});
    }

    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW((dir.dos + u"\\sub").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Masked, so the directory may carry other attribute bits as well.
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, (DWORD)FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(FindClose(h));

    SetLastError(0);
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

} // namespace
