/* GetFullPathNameW and GetCurrentDirectoryW: the rules of full names, and the
 * buffer contract. */
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <windows.h>

#include "scratch_files.h"
#include "test_drives.h"
#include "wide_strings.h"

namespace {

TEST(FullPathName, Table)
{
    in_directory here(prefix().c("/work"));
    struct {
        std::u16string name, full;
    } cases[] = {
        {u"a\\b", u"C:\\work\\a\\b"},
        {u"a/b", u"C:\\work\\a\\b"},
        {u".", u"C:\\work"},
        {u"..", u"C:\\"},
        {u"..\\..\\..", u"C:\\"},
        {u"C:\\a\\..\\b", u"C:\\b"},
        {u"c:/a//b/", u"C:\\a\\b\\"},
        {u"C:\\a\\.\\b\\.", u"C:\\a\\b"},
        {u"C:x", u"C:\\work\\x"}, /* drive-relative on the current drive */
        {u"C:", u"C:\\work"},
        {u"D:x", u"D:\\x"}, /* another drive: its root */
        {u"\\x", u"C:\\x"},  /* rooted: the current drive */
        {u"/x//y", u"C:\\x\\y"},
        {u"C:\\", u"C:\\"},
        {u"C:\\a\\b. . ", u"C:\\a\\b"}, /* trailing dots and spaces of the last component go */
        {u"tool.", u"C:\\work\\tool"},
        {u"C:\\a.\\b", u"C:\\a.\\b"}, /* only the last */
        {u"C:\\a\\...", u"C:\\a\\"},
        {u"C:\\a./.", u"C:\\a"}, /* the last component once . and .. are resolved */
        {u"C:\\a.\\b\\..", u"C:\\a"},
        {u"C:\\a. \\", u"C:\\a. \\"}, /* a separator keeps them */
        {u"\\\\?\\C:\\a\\..\\b.", u"\\\\?\\C:\\a\\..\\b."}, /* returned as it is */
        {u"\\\\?\\unix/t/x", u"\\\\?\\unix/t/x"},
        {u"\\\\server\\share\\a\\..\\b", u"\\\\server\\share\\b"},
        {u"\\\\server\\share\\..", u"\\\\server\\share"},
    };
    for (auto &t : cases) {
        WCHAR buf[MAX_PATH];
        DWORD n = GetFullPathNameW(t.name.c_str(), MAX_PATH, buf, nullptr);
        EXPECT_EQ(u8(buf), u8(t.full)) << u8(t.name);
        EXPECT_EQ(n, t.full.size()) << u8(t.name);
    }

    SetLastError(0);
    WCHAR buf[8] = u"keep";
    EXPECT_EQ(GetFullPathNameW(u"", 8, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_NAME);
    EXPECT_EQ(GetFullPathNameW(nullptr, 8, buf, nullptr), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(FullPathName, BufferContract)
{
    in_directory here(prefix().c("/work"));
    const std::u16string full = u"C:\\work\\dir\\file.txt"; /* 20 characters */
    const DWORD len = (DWORD)full.size();
    WCHAR buf[64];
    WCHAR *part = nullptr;

    /* Too small, even by the terminator alone: the size with it, and the buffer untouched. */
    for (DWORD size : {0u, 1u, len - 1, len}) {
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(GetFullPathNameW(u"dir\\file.txt", size, buf, &part), len + 1) << size;
        EXPECT_EQ(buf[0], u'#') << size;
    }
    EXPECT_EQ(GetFullPathNameW(u"dir\\file.txt", 0, nullptr, nullptr), len + 1);

    EXPECT_EQ(GetFullPathNameW(u"dir\\file.txt", len + 1, buf, &part), len);
    EXPECT_EQ(u8(buf), u8(full));
    EXPECT_EQ(part, buf + 12);
    EXPECT_EQ(GetFullPathNameW(u"dir\\", 64, buf, &part), 12u);
    EXPECT_EQ(part, nullptr); /* a directory name: no file part */

    /* The current directory follows the same rule. */
    const DWORD cwd_len = 7; /* C:\work */
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), cwd_len + 1);
    std::fill(std::begin(buf), std::end(buf), u'#');
    EXPECT_EQ(GetCurrentDirectoryW(cwd_len, buf), cwd_len + 1);
    EXPECT_EQ(buf[0], u'#');
    EXPECT_EQ(GetCurrentDirectoryW(cwd_len + 1, buf), cwd_len);
    EXPECT_EQ(u8(buf), "C:\\work");
}

} // namespace
