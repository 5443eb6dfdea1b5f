/* The layer's text: UTF-8 <-> UTF-16 with escapes for invalid bytes, case
 * folding, the code pages of MultiByteToWideChar / WideCharToMultiByte and the
 * locale's choice of GetOEMCP / GetACP. */
#include <gtest/gtest.h>

#include <iconv.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "base/text.h"
#include "row_names.h"

namespace {

#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_ERR_INVALID_CHARS 0x00000080

/* Sets environment variables for one test and puts the old values back. */
class env_guard {
public:
    void set(const char *name, const char *value)
    {
        remember(name);
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~env_guard()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    void remember(const char *name)
    {
        const char *old = getenv(name);
        saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

struct utf8_case {
    std::string utf8;
    std::u16string utf16;
};

class Utf8Decode : public ::testing::TestWithParam<utf8_case> {};

TEST_P(Utf8Decode, GivesTheExpectedUnitsAndRoundTrips)
{
    const utf8_case &c = GetParam();
    EXPECT_EQ(kivo::utf8_to_utf16(c.utf8), c.utf16);
    EXPECT_EQ(kivo::utf16_to_utf8(c.utf16), c.utf8);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Decode,
    ::testing::Values(utf8_case{"", u""}, utf8_case{"abc", u"abc"}, utf8_case{"\xc3\xa9", u"\u00e9"},
                      utf8_case{"\xe2\x82\xac", u"\u20ac"}, utf8_case{"\xf0\x9f\x98\x80", u"\xd83d\xde00"},
                      utf8_case{"\xf4\x8f\xbf\xbf", u"\xdbff\xdfff"},
                      /* invalid bytes become U+DC80..U+DCFF */
                      utf8_case{"\x80", u"\xdc80"}, utf8_case{"\xff", u"\xdcff"}, utf8_case{"\xc3", u"\xdcc3"},
                      utf8_case{"a\xff" "b", u"a\xdcff" u"b"},
                      utf8_case{"\xc0\xaf", u"\xdcc0\xdcaf"},                 /* overlong */
                      utf8_case{"\xe0\x80\xaf", u"\xdce0\xdc80\xdcaf"},       /* overlong */
                      utf8_case{"\xed\xa0\x80", u"\xdced\xdca0\xdc80"},       /* a surrogate */
                      utf8_case{"\xed\xb2\x80", u"\xdced\xdcb2\xdc80"},       /* an escape's own code */
                      utf8_case{"\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80"}, /* above U+10FFFF */
                      utf8_case{"\xe2\x82", u"\xdce2\xdc82"},                 /* cut short */
                      utf8_case{"\xe2\x82x", u"\xdce2\xdc82x"},
                      utf8_case{"0123456789abcdef\xfe" "0123456789", u"0123456789abcdef\xdcfe" u"0123456789"},
                      utf8_case{"long ascii run of more than sixteen bytes \xc3\xa9 end",
                                u"long ascii run of more than sixteen bytes \u00e9 end"}),
    [](const ::testing::TestParamInfo<utf8_case> &row) {
        static const char hex[] = "0123456789abcdef";
        std::string bytes;
        for (unsigned char c : row.param.utf8)
            bytes.append(1, hex[c >> 4]).append(1, hex[c & 15]);
        return row_name(row.index, bytes);
    });

TEST(Utf8, EveryByteStringSurvivesTheRoundTrip)
{
    unsigned seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0xff;
    };
    for (int round = 0; round < 2000; round++) {
        std::string bytes;
        int len = (int)(next() % 24);
        for (int i = 0; i < len; i++) {
            unsigned b = next();
            /* bias towards bytes that start or continue sequences */
            if (b % 3 == 0)
                b = 0x80 | (b & 0x3f);
            else if (b % 3 == 1)
                b = 0xc0 | (b & 0x3f);
            bytes += (char)b;
        }
        ASSERT_EQ(kivo::utf16_to_utf8(kivo::utf8_to_utf16(bytes)), bytes) << "round " << round;
    }
    for (unsigned b = 0; b < 256; b++) {
        std::string one(1, (char)b);
        EXPECT_EQ(kivo::utf16_to_utf8(kivo::utf8_to_utf16(one)), one);
    }
}

TEST(Utf16, LoneSurrogatesAreKept)
{
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xd800"), "\xed\xa0\x80");
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xdc00"), "\xed\xb0\x80");
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xdc7f"), "\xed\xb1\xbf");
    EXPECT_EQ(kivo::utf16_to_utf8(u"a\xd83d"), "a\xed\xa0\xbd");
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xdc80\xdcff"), "\x80\xff");
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xd800\xdc80"), "\xf0\x90\x82\x80"); /* a pair, not an escape */
}

TEST(Utf16, BufferFormsCountWhatTheyWrite)
{
    char16_t wide[16];
    EXPECT_EQ(kivo::utf8_to_utf16("a\xc3\xa9\xff", 4, wide), 3u);
    EXPECT_EQ(std::u16string(wide, 3), u"a\u00e9\xdcff");
    char bytes[48];
    EXPECT_EQ(kivo::utf16_to_utf8(u"a\u20ac\xd83d\xde00", 4, bytes), 8u);
    EXPECT_EQ(std::string(bytes, 8), "a\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(Utf16, CharacterSteps)
{
    char16_t units[2];
    size_t n;
    EXPECT_EQ(kivo::utf8_decode_char("\xf0\x9f\x98\x80", 4, units, &n), 4u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(kivo::utf8_decode_char("\xf0\x9f\x98", 3, units, &n), 1u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(units[0], 0xdcf0);
    char bytes[4];
    EXPECT_EQ(kivo::utf16_encode_char(u"\xd83d\xde00", 2, bytes, &n), 2u);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(kivo::utf16_encode_char(u"\xd83d\xde00", 1, bytes, &n), 1u); /* the pair is cut */
    EXPECT_EQ(n, 3u);
}

TEST(FoldCase, Table)
{
    const std::pair<char16_t, char16_t> cases[] = {
        {u'A', u'a'},       {u'Z', u'z'},       {u'a', u'a'},       {u'1', u'1'},       {u'_', u'_'},
        {0xc0, 0xe0},       {0xde, 0xfe},       {0xd7, 0xd7},       {0xdf, 0xdf},       {0xff, 0xff},
        {0x100, 0x101},     {0x101, 0x101},     {0x12e, 0x12f},     {0x130, 0x130},     {0x139, 0x13a},
        {0x147, 0x148},     {0x14a, 0x14b},     {0x178, 0xff},      {0x179, 0x17a},     {0x17d, 0x17e},
        {0x17f, u's'},      {0x386, 0x3ac},     {0x388, 0x3ad},     {0x38c, 0x3cc},     {0x38f, 0x3ce},
        {0x391, 0x3b1},     {0x3a1, 0x3c1},     {0x3a3, 0x3c3},     {0x3ab, 0x3cb},     {0x3c2, 0x3c3},
        {0x3b1, 0x3b1},     {0x400, 0x450},     {0x401, 0x451},     {0x40f, 0x45f},     {0x410, 0x430},
        {0x42f, 0x44f},     {0x430, 0x430},     {0x460, 0x461},     {0x4c1, 0x4c2},     {0x4d0, 0x4d1},
        {0x531, 0x561},     {0x1e00, 0x1e01},   {0x1e9e, 0xdf},     {0xff21, 0xff41},   {0xff3a, 0xff5a},
        {0x4e00, 0x4e00},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ((unsigned)kivo::fold_case(in), (unsigned)out) << std::hex << (unsigned)in;
}

TEST(FoldCase, EqualIgnoreCase)
{
    EXPECT_TRUE(kivo::equal_ignore_case(u"PATHEXT", u"pathext"));
    EXPECT_TRUE(kivo::equal_ignore_case(u"Tool.EXE", u"tool.exe"));
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u00c9T\u00c9", u"\u00e9t\u00e9"));
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u041f\u0420\u0418\u0412\u0415\u0422", u"\u043f\u0440\u0438\u0432\u0435\u0442"));
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u03a3\u039f\u03a6\u0399\u0391", u"\u03c3\u03bf\u03c6\u03b9\u03b1"));
    EXPECT_TRUE(kivo::equal_ignore_case(u"", u""));
    EXPECT_FALSE(kivo::equal_ignore_case(u"tool", u"tool.exe"));
    EXPECT_FALSE(kivo::equal_ignore_case(u"a", u"b"));
    EXPECT_FALSE(kivo::equal_ignore_case(u"Stra\u00dfe", u"STRASSE"));
}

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
    env_guard env;
    env.set("LC_ALL", c.lc_all);
    env.set("LC_CTYPE", c.lc_ctype);
    env.set("LANG", c.lang);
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
