/* The WCHAR string functions, and the block scans' reports of a string
 * without a terminator. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include <windows.h>

#include "cmdline.h"
#include "kivo/overread.h"

namespace {

TEST(Wcs, Functions)
{
    EXPECT_EQ(wcslen(u""), 0u);
    EXPECT_EQ(wcslen(u"abc"), 3u);
    EXPECT_EQ(__kivo_wcslen(u"abcd"), 4u);
    EXPECT_EQ(wcscmp(u"abc", u"abc"), 0);
    EXPECT_LT(wcscmp(u"abc", u"abd"), 0);
    EXPECT_GT(wcscmp(u"abc", u"ab"), 0);
    EXPECT_GT(wcscmp(u"\xffff", u"a"), 0); /* units compare unsigned */
    EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);
    EXPECT_LT(wcsncmp(u"abcX", u"abcY", 4), 0);
    EXPECT_EQ(wcsncmp(u"ab", u"ab", 10), 0);

    char16_t buf[16];
    EXPECT_EQ(wcscpy(buf, u"abc"), buf);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(wcscat(buf, u"def"), buf);
    EXPECT_EQ(std::u16string(buf), u"abcdef");
    for (auto &c : buf)
        c = u'#';
    wcsncpy(buf, u"ab", 5);
    EXPECT_EQ(std::u16string(buf, 6), std::u16string(u"ab\0\0\0#", 6));
    wcsncpy(buf, u"abcdef", 3);
    EXPECT_EQ(std::u16string(buf, 4), std::u16string(u"abc\0", 4));

    const char16_t *s = u"a\\b\\c";
    EXPECT_EQ(wcschr(s, u'\\'), s + 1);
    EXPECT_EQ(wcsrchr(s, u'\\'), s + 3);
    EXPECT_EQ(wcschr(s, u'z'), nullptr);
    EXPECT_EQ(wcsrchr(s, u'z'), nullptr);
    EXPECT_EQ(wcschr(s, 0), s + 5);
    char16_t m[] = u"x/y";
    char16_t *found = wcschr(m, u'/');
    EXPECT_EQ(found, m + 1);
    EXPECT_EQ(wcsrchr(m, u'x'), m);
    EXPECT_EQ(wcscspn(u"name.exe", u"./\\"), 4u);
    EXPECT_EQ(wcscspn(u"name", u"./"), 4u);
    EXPECT_EQ(wcspbrk(s, u"bc"), s + 2);
    EXPECT_EQ(wcspbrk(s, u"xyz"), nullptr);
    EXPECT_EQ(wcspbrk(m, u"y"), m + 2);

    char16_t *dup = _wcsdup(u"copy");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(std::u16string(dup), u"copy");
    free(dup);
    EXPECT_EQ(_wcsdup(NULL), nullptr);
    char *ndup = _strdup("narrow");
    ASSERT_NE(ndup, nullptr);
    EXPECT_STREQ(ndup, "narrow");
    free(ndup);
    EXPECT_EQ(_strdup(NULL), nullptr);
}

/* The block scans are left out of AddressSanitizer's instrumentation, and what
 * they took for the string is checked instead (kivo/overread.h): a string with
 * no terminator in its object is still reported, by each of them. */
TEST(Wcs, BlockScansReportAStringWithoutTerminator)
{
#ifndef KIVO_ASAN
    GTEST_SKIP() << "only AddressSanitizer sees a string run past its object (build-asan)";
#else
    struct scan {
        const char *name;
        void (*run)(const char16_t *);
    };
    const scan scans[] = {
        {"wcslen", [](const char16_t *s) { EXPECT_GT(wcslen(s), 0u); }},
        {"%s", [](const char16_t *s) {
             char16_t out[64];
             swprintf(out, 64, u"%s", s);
         }},
        {"join", [](const char16_t *s) {
             WCHAR *argv[] = {const_cast<WCHAR *>(s), nullptr};
             free(build_command_line(argv));
         }},
    };
    for (const scan &c : scans)
        EXPECT_DEATH(
            {
                std::vector<char16_t> text(40, u'a');
                c.run(text.data());
            },
            "heap-buffer-overflow")
            << c.name;
#endif
}

} // namespace
