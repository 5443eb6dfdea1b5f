/* The code pages of MultiByteToWideChar / WideCharToMultiByte and the
 * locale's choice of GetOEMCP / GetACP. */
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include <windows.h>

#include "row_names.h"
#include "scoped_env.h"

namespace {

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

/* ---- MultiByteToWideChar ---- */

TEST(MultiByteToWideChar, SizeQueryAndConversion)
{
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9llo", -1, NULL, 0), 6); /* with the terminator */
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9llo", 6, NULL, 0), 5);
    WCHAR buf[8];
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "h\xc3\xa9llo", -1, buf, 8), 6);
    EXPECT_EQ(std::u16string(buf), u"h\u00e9llo");
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "\xf0\x9f\x98\x80", 4, NULL, 0), 2);
}

TEST(MultiByteToWideChar, Failures)
{
    WCHAR buf[4];
    struct failure {
        UINT cp;
        DWORD flags;
        const char *src;
        int cb;
        WCHAR *dst;
        int cch;
        DWORD error;
    } cases[] = {
        {CP_UTF8, 0, "hello", -1, buf, 4, ERROR_INSUFFICIENT_BUFFER},
        {437, 0, "hello", 5, buf, 4, ERROR_INSUFFICIENT_BUFFER},
        {CP_UTF8, 0, NULL, -1, buf, 4, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "x", 0, buf, 4, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "x", -2, buf, 4, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "x", 1, NULL, 4, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "x", 1, buf, -1, ERROR_INVALID_PARAMETER},
        {12345, 0, "x", 1, buf, 4, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0x1, "x", 1, buf, 4, ERROR_INVALID_FLAGS},
        {CP_UTF8, MB_ERR_INVALID_CHARS, "a\xff", 2, buf, 4, ERROR_NO_UNICODE_TRANSLATION},
        {20127, MB_ERR_INVALID_CHARS, "a\xff", 2, buf, 4, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const failure &f : cases) {
        SetLastError(0);
        EXPECT_EQ(MultiByteToWideChar(f.cp, f.flags, f.src, f.cb, f.dst, f.cch), 0) << f.cp << " " << f.cb;
        EXPECT_EQ(GetLastError(), f.error) << f.cp << " " << f.cb;
    }
}

TEST(MultiByteToWideChar, InvalidUtf8BecomesEscapes)
{
    WCHAR buf[4];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, 0, "a\xff", 2, buf, 4), 2);
    EXPECT_EQ(buf[1], 0xdcff);
}

std::u16string iconv_table(const char *code_page)
{
    iconv_t cd = iconv_open("UTF-16LE", code_page);
    if (cd == (iconv_t)-1)
        return u"";
    std::u16string out;
    for (unsigned b = 0x80; b < 0x100; b++) {
        char in = (char)b, *inp = &in;
        char16_t unit = 0;
        char *outp = reinterpret_cast<char *>(&unit);
        size_t inleft = 1, outleft = 2;
        if (iconv(cd, &inp, &inleft, &outp, &outleft) == (size_t)-1)
            unit = 0;
        iconv(cd, NULL, NULL, NULL, NULL);
        out += unit;
    }
    iconv_close(cd);
    return out;
}

TEST(CodePage437, TheWholeTable)
{
    std::string all;
    for (unsigned b = 1; b < 256; b++)
        all += (char)b;
    WCHAR wide[256];
    ASSERT_EQ(MultiByteToWideChar(437, 0, all.data(), 255, wide, 256), 255);
    const std::pair<unsigned char, char16_t> spots[] = {
        {0x41, u'A'},   {0x7f, 0x7f},   {0x80, 0xc7},   {0x81, 0xfc},   {0x82, 0xe9},   {0x9b, 0xa2},
        {0x9e, 0x20a7}, {0x9f, 0x192},  {0xa9, 0x2310}, {0xb0, 0x2591}, {0xb3, 0x2502}, {0xc4, 0x2500},
        {0xcd, 0x2550}, {0xdb, 0x2588}, {0xe0, 0x3b1},  {0xe1, 0xdf},   {0xe6, 0xb5},   {0xec, 0x221e},
        {0xf0, 0x2261}, {0xf9, 0x2219}, {0xfa, 0xb7},   {0xfb, 0x221a}, {0xfc, 0x207f}, {0xfd, 0xb2},
        {0xfe, 0x25a0}, {0xff, 0xa0},
    };
    for (auto [byte, unit] : spots)
        EXPECT_EQ((unsigned)wide[byte - 1], (unsigned)unit) << std::hex << (unsigned)byte;

    /* and back, byte for byte */
    char back[256];
    BOOL used = TRUE;
    ASSERT_EQ(WideCharToMultiByte(437, 0, wide, 255, back, 256, NULL, &used), 255);
    EXPECT_FALSE(used);
    EXPECT_EQ(std::string(back, 255), all);

    /* the same as the C library's table, where it has one */
    std::u16string reference = iconv_table("IBM437");
    if (reference.empty())
        GTEST_SKIP() << "no IBM437 in iconv";
    EXPECT_EQ(std::u16string(wide + 0x7f, 128), reference);
}

TEST(CodePage1252, HighHalf)
{
    WCHAR wide[2];
    ASSERT_EQ(MultiByteToWideChar(1252, 0, "\x80\xe9", 2, wide, 2), 2);
    EXPECT_EQ(wide[0], 0x20ac);
    EXPECT_EQ(wide[1], 0xe9);
    std::u16string reference = iconv_table("CP1252");
    std::string all;
    for (unsigned b = 0x80; b < 0x100; b++)
        all += (char)b;
    WCHAR table[128];
    ASSERT_EQ(MultiByteToWideChar(1252, 0, all.data(), 128, table, 128), 128);
    for (size_t i = 0; i < reference.size(); i++) {
        if (reference[i]) {
            EXPECT_EQ((unsigned)table[i], (unsigned)reference[i]) << std::hex << 0x80 + i;
        }
    }
    char back[128];
    ASSERT_EQ(WideCharToMultiByte(1252, 0, table, 128, back, 128, NULL, NULL), 128);
    EXPECT_EQ(std::string(back, 128), all);
}

/* ---- WideCharToMultiByte ---- */

TEST(WideCharToMultiByte, Utf8SizeQueryAndConversion)
{
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9\u20ac", -1, NULL, 0, NULL, NULL), 7);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9\u20ac", 3, NULL, 0, NULL, NULL), 6);
    char buf[8];
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"h\u00e9\u20ac", -1, buf, 8, NULL, NULL), 7);
    EXPECT_STREQ(buf, "h\xc3\xa9\xe2\x82\xac");
    /* escapes go back to their bytes; other lone surrogates become U+FFFD */
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\xdcff\xd800", 2, buf, 8, NULL, NULL), 4);
    EXPECT_EQ(std::string(buf, 4), "\xff\xef\xbf\xbd");
}

TEST(WideCharToMultiByte, OemDefaultCharacter)
{
    char buf[8];
    BOOL used = FALSE;
    EXPECT_EQ(WideCharToMultiByte(437, 0, u"\u00e9\u20ac\xd83d\xde00!", 5, buf, 8, NULL, &used), 4);
    EXPECT_EQ(std::string(buf, 4), "\x82?" "?!");
    EXPECT_TRUE(used);
    EXPECT_EQ(WideCharToMultiByte(437, 0, u"\u20ac", 1, buf, 8, "#", &used), 1);
    EXPECT_EQ(buf[0], '#');
    used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(437, 0, u"plain", -1, buf, 8, NULL, &used), 6);
    EXPECT_FALSE(used);
    EXPECT_STREQ(buf, "plain");
}

TEST(WideCharToMultiByte, Failures)
{
    char buf[4];
    BOOL used;
    struct failure {
        UINT cp;
        DWORD flags;
        const WCHAR *src;
        int cch;
        char *dst;
        int cb;
        const char *def;
        BOOL *used;
        DWORD error;
    } cases[] = {
        {CP_UTF8, 0, u"hello", -1, buf, 4, NULL, NULL, ERROR_INSUFFICIENT_BUFFER},
        {437, 0, u"hello", 5, buf, 4, NULL, NULL, ERROR_INSUFFICIENT_BUFFER},
        {CP_UTF8, 0, NULL, -1, buf, 4, NULL, NULL, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"x", 0, buf, 4, NULL, NULL, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"x", 1, NULL, 4, NULL, NULL, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"x", 1, buf, 4, "?", NULL, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, u"x", 1, buf, 4, NULL, &used, ERROR_INVALID_PARAMETER},
        {54321, 0, u"x", 1, buf, 4, NULL, NULL, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0x400, u"x", 1, buf, 4, NULL, NULL, ERROR_INVALID_FLAGS},
        {CP_UTF8, WC_ERR_INVALID_CHARS, u"\xd800", 1, buf, 4, NULL, NULL, ERROR_NO_UNICODE_TRANSLATION},
        {437, WC_ERR_INVALID_CHARS, u"\u20ac", 1, buf, 4, NULL, NULL, ERROR_NO_UNICODE_TRANSLATION},
    };
    for (const failure &f : cases) {
        SetLastError(0);
        EXPECT_EQ(WideCharToMultiByte(f.cp, f.flags, f.src, f.cch, f.dst, f.cb, f.def, f.used), 0) << f.cp;
        EXPECT_EQ(GetLastError(), f.error) << f.cp << " " << f.cch;
    }
}

/* ---- the locale's code pages ---- */

struct locale_case {
    const char *lc_all, *lc_ctype, *lang;
    UINT oem, acp;
};

class LocaleCodePage : public ::testing::TestWithParam<locale_case> {};

TEST_P(LocaleCodePage, FirstNonEmptyVariableDecides)
{
    const locale_case &c = GetParam();
    scoped_env lc_all("LC_ALL", c.lc_all), lc_ctype("LC_CTYPE", c.lc_ctype), lang("LANG", c.lang);
    EXPECT_EQ(GetOEMCP(), c.oem);
    EXPECT_EQ(GetACP(), c.acp);
    /* CP_OEMCP and CP_ACP follow them */
    char buf[4];
    int n = WideCharToMultiByte(CP_OEMCP, 0, u"\u00e9", 1, buf, 4, NULL, NULL);
    EXPECT_EQ(n, c.oem == CP_UTF8 ? 2 : 1);
    n = WideCharToMultiByte(CP_ACP, 0, u"\u00e9", 1, buf, 4, NULL, NULL);
    EXPECT_EQ(n, c.acp == CP_UTF8 ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(Table, LocaleCodePage,
                         ::testing::Values(locale_case{"en_US.UTF-8", NULL, NULL, CP_UTF8, CP_UTF8},
                                           locale_case{NULL, NULL, "de_DE.utf8", CP_UTF8, CP_UTF8},
                                           locale_case{"", "C.UTF-8", "C", CP_UTF8, CP_UTF8},
                                           locale_case{NULL, NULL, "fr_FR.Utf-8", CP_UTF8, CP_UTF8},
                                           locale_case{"C", NULL, "en_US.UTF-8", 437, 1252},
                                           locale_case{NULL, NULL, "C", 437, 1252},
                                           locale_case{NULL, NULL, NULL, 437, 1252},
                                           locale_case{"", "", "", 437, 1252},
                                           locale_case{NULL, NULL, "en_US.ISO-8859-1", 437, 1252},
                                           locale_case{NULL, "POSIX", "en_US.UTF-8", 437, 1252}),
    [](const ::testing::TestParamInfo<locale_case> &row) {
        auto v = [](const char *s) { return std::string(s ? *s ? s : "empty" : "unset"); };
        return row_name(row.index, v(row.param.lc_all) + " " + v(row.param.lc_ctype) + " " + v(row.param.lang), 60);
    });

} // namespace
