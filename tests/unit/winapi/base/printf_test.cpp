/* The runtime's formatting: the Windows printf grammar and the option bits of
 * __stdio_common_vsprintf / __stdio_common_vswprintf. */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include <windows.h>

#include "page_end.h"
#include "row_names.h"

namespace {

// Sends formats through __stdio_common_vsprintf and its wide form, and compares the text, the
// returned count and the bytes left in the buffer. The variadic helpers only build the va_list:
// fmt and wfmt add the standard behaviour and return the text, while call and call_w hand options,
// buffer and length through untouched for the tests of truncation, refusal and null buffers. The
// parameterized table runs every row narrow and wide. Another test places strings against a guard
// page, where reading too far would fault.
const unsigned long long STANDARD = _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR;
const unsigned long long LEGACY_TERMINATION = _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION;
const unsigned long long LEGACY_WIDE = _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS;

// The count returned under STANDARD is the uncut length, so a result has to stay below 512 bytes;
// the longest here is 302. A failure comes back as text such as "<error -1>", which makes the
// comparison fail visibly.
std::string fmt(const char *format, ...)
{
    char buf[512];
    va_list args;
    va_start(args, format);
    int n = __stdio_common_vsprintf(STANDARD, buf, sizeof(buf), format, NULL, args);
    va_end(args);
    if (n < 0)
        return "<error " + std::to_string(n) + ">";
    return std::string(buf, (size_t)n);
}

// STANDARD is always added, so callers name only the extra bits. The capacity is in units, not
// bytes.
std::u16string wfmt(unsigned long long options, const char16_t *format, ...)
{
    char16_t buf[512];
    va_list args;
    va_start(args, format);
    int n = __stdio_common_vswprintf(options | STANDARD, buf, 512, format, NULL, args);
    va_end(args);
    if (n < 0)
        return u"<error>";
    return std::u16string(buf, (size_t)n);
}

// Passes len as given, even where it is smaller than the buffer or the buffer is null, and returns
// the raw result.
int call(unsigned long long options, char *buf, size_t len, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = __stdio_common_vsprintf(options, buf, len, format, NULL, args);
    va_end(args);
    return n;
}

// As call, with len counted in char16_t units.
int call_w(unsigned long long options, char16_t *buf, size_t len, const char16_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = __stdio_common_vswprintf(options, buf, len, format, NULL, args);
    va_end(args);
    return n;
}

TEST(Printf, Integers)
{
    EXPECT_EQ(fmt("%d", 42), "42");
    EXPECT_EQ(fmt("%i", -42), "-42");
    EXPECT_EQ(fmt("%5d|%-5d|%05d", 42, 42, 42), "   42|42   |00042");
    EXPECT_EQ(fmt("%+d % d %+d", 5, 5, -5), "+5  5 -5");
    // Zero with precision 0 prints no digits at all, which leaves only the literal space before
    // the bar. The sign does not count towards the precision: -7 becomes "-007", then one space
    // fills the width of 5.
    EXPECT_EQ(fmt("%.3d %.0d| %5.3d", 7, 0, -7), "007 |  -007");
    // The minus flag overrides the zero flag.
    EXPECT_EQ(fmt("%-05d|", 3), "3    |");
    EXPECT_EQ(fmt("%u", 4294967295u), "4294967295");
    // With # a zero value gets no prefix.
    EXPECT_EQ(fmt("%x %X %#x %#X %#x", 255, 255, 255, 255, 0), "ff FF 0xff 0XFF 0");
    EXPECT_EQ(fmt("%o %#o %#o", 8, 8, 0), "10 010 0");
    // The width includes the prefix: 2 characters of "0x" and 6 digits make 8.
    EXPECT_EQ(fmt("%#08x", 255), "0x0000ff");
    // A negative width argument means left alignment: -4 acts as the minus flag with width 4.
    EXPECT_EQ(fmt("%*d|%-*d|%*d", 4, 1, 4, 2, -4, 3), "   1|2   |3   ");
    EXPECT_EQ(fmt("%.*d", 4, 9), "0009");
    // A negative precision argument counts as none given.
    EXPECT_EQ(fmt("%.*d", -1, 9), "9");
    EXPECT_EQ(fmt("%d", (int)0x80000000), "-2147483648");
}

TEST(Printf, LengthModifiers)
{
    /* Windows long is 32-bit: %ld reads an int-sized argument */
    EXPECT_EQ(fmt("%ld %lu %lx", (LONG)-1, (ULONG)4000000000u, (ULONG)0xdeadbeef), "-1 4000000000 deadbeef");
    EXPECT_EQ(fmt("%lld %llu", -1234567890123LL, 18446744073709551615ULL), "-1234567890123 18446744073709551615");
    EXPECT_EQ(fmt("%I64d %I64x %I32d %I32x", -5LL, 0x123456789abcULL, -7, 0xffu), "-5 123456789abc -7 ff");
    // 1 << 40 does not fit in 32 bits, so a size read too narrowly would print 0.
    EXPECT_EQ(fmt("%Id %Iu %zu %zd %jd %td", (ptrdiff_t)-3, (size_t)3, (size_t)1 << 40, (ptrdiff_t)-9,
                  (long long)-10, (ptrdiff_t)11),
              "-3 3 1099511627776 -9 -10 11");
    // Only the low 16 bits are kept: 0x12345 becomes 0x2345, which is 9029.
    EXPECT_EQ(fmt("%hd %hu %hx", 0x12345, 0x1ffff, 0xabcdef), "9029 65535 cdef");
    // Only the low 8 bits are kept, then read by sign: 0x181 becomes 0x81, which is -127 for %hhd.
    EXPECT_EQ(fmt("%hhd %hhu %hhx", 0x181, 0x1ff, 0x1234), "-127 255 34");
    EXPECT_EQ(fmt("%d %lld %d", 1, 2LL, 3), "1 2 3");
}

TEST(Printf, Pointers)
{
    // Always 16 upper-case digits without a prefix, null included.
    EXPECT_EQ(fmt("%p", (void *)0x1234abcd), "000000001234ABCD");
    EXPECT_EQ(fmt("%p", (void *)0), "0000000000000000");
    EXPECT_EQ(fmt("[%20p]", (void *)0xff), "[    00000000000000FF]");
    EXPECT_EQ(fmt("[%-18p]", (void *)0xff), "[00000000000000FF  ]");
}

TEST(Printf, CharactersAndStrings)
{
    EXPECT_EQ(fmt("%c%c%c", 'a', 'b', 'c'), "abc");
    EXPECT_EQ(fmt("[%3c|%-3c]", 'x', 'y'), "[  x|y  ]");
    EXPECT_EQ(fmt("%s", "hello"), "hello");
    // Precision cuts before width pads: "%8.3s" takes "abc" and puts five spaces before it.
    EXPECT_EQ(fmt("[%8s|%-8s|%.3s|%8.3s]", "abc", "abc", "abcdef", "abcdef"), "[     abc|abc     |abc|     abc]");
    EXPECT_EQ(fmt("[%*.*s]", 6, 2, "abcdef"), "[    ab]");
    EXPECT_EQ(fmt("%s", (const char *)NULL), "(null)");
    EXPECT_EQ(fmt("[%05s]", "ab"), "[000ab]"); /* the runtime pads strings with zeros too */
    /* wide in narrow: UTF-8 */
    EXPECT_EQ(fmt("%S", u"w\u00e9"), "w\xc3\xa9");
    // The prefix decides the width of the argument: l and w mean wide, h narrow.
    EXPECT_EQ(fmt("%ls|%ws|%hs", u"l", u"w", "h"), "l|w|h");
    EXPECT_EQ(fmt("%S", (const char16_t *)NULL), "(null)");
    // The one character takes two bytes in UTF-8, so two spaces fill the width of 4.
    EXPECT_EQ(fmt("[%4S]", u"\u00e9"), "[  \xc3\xa9]");         /* width counts bytes */
    // Precision counts bytes too: "a" uses one of the two, and the next character would need both.
    EXPECT_EQ(fmt("[%.2S]", u"a\u00e9"), "[a]");               /* a character is never cut */
    EXPECT_EQ(fmt("%S", u"\xd83d\xde00"), "\xf0\x9f\x98\x80");
    EXPECT_EQ(fmt("%S", u"\xdcff"), "\xff");                    /* an escaped byte goes back */
    EXPECT_EQ(fmt("%C%lc%wc", (int)u'\u00e9', (int)u'x', (int)u'y'), "\xc3\xa9xy");
    // A width on a percent sign is ignored.
    EXPECT_EQ(fmt("%%|%5%|"), "%|%|");
}

TEST(Printf, FloatingPoint)
{
    EXPECT_EQ(fmt("%f", 1.5), "1.500000");
    // -1.25 lies exactly between two results and goes to the even digit, -1.2.
    EXPECT_EQ(fmt("%.2f|%8.3f|%-8.1f|%+.0f", 3.14159, 2.5, -1.25, 2.0), "3.14|   2.500|-1.2    |+2");
    EXPECT_EQ(fmt("%e %E", 12345.678, 0.000125), "1.234568e+04 1.250000E-04");
    // The exponent 5 of 100000 is below the default precision of 6, so it prints plainly; an
    // exponent under -4 switches to the E form.
    EXPECT_EQ(fmt("%g %G %g", 100000.0, 1e-10, 0.5), "100000 1E-10 0.5");
    // The zeros go between the sign and the digits, and the sign counts towards the width of 10.
    EXPECT_EQ(fmt("%010.3f", -3.5), "-00003.500");
    EXPECT_EQ(fmt("%*.*f", 7, 1, 9.96), "   10.0");
    EXPECT_EQ(fmt("%Lf", (long double)0.25), "0.250000");
    EXPECT_EQ(fmt("%d %f %d", 1, 2.0, 3), "1 2.000000 3");
    // One digit, the point and 300 decimals: far more than a short conversion buffer would hold.
    EXPECT_EQ(fmt("%.300f", 1.0).size(), 302u);
}

TEST(Printf, RefusedFormats)
{
    int count = 0;
    char buf[16];
    // %n fails the whole call, and count stays 0 because nothing is stored through the pointer.
    EXPECT_EQ(call(STANDARD, buf, sizeof(buf), "a%nb", &count), -1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(call(STANDARD, buf, sizeof(buf), "%y", 1), -1);
    EXPECT_EQ(call(STANDARD, buf, sizeof(buf), "abc%"), -1);
    EXPECT_EQ(call(STANDARD, buf, sizeof(buf), NULL), -1);
    // A null buffer is refused when the length is not zero; with length 0 it asks for the count,
    // as NullBufferCounts checks.
    EXPECT_EQ(call(STANDARD, NULL, 5, "x"), -1);
}

TEST(Printf, WideLegacySpecifiers)
{
    /* legacy: %s is wide and %S narrow in a wide format */
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"%s|%S|%hs|%ls|%ws", u"wide", "narrow", "h", u"l", u"w"), u"wide|narrow|h|l|w");
    // The legacy bit swaps the characters as it does the strings: %c takes the wide one and %C the
    // narrow one.
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"%c%C", (int)u'\u20ac', (int)'n'), u"\u20acn");
    /* without it (ISO): %s is narrow and %S wide */
    EXPECT_EQ(wfmt(0, u"%s|%S|%ls", "narrow", u"wide", u"l"), u"narrow|wide|l");
    EXPECT_EQ(wfmt(0, u"%c%C", (int)'n', (int)u'\u20ac'), u"n\u20ac");
    /* narrow text is read as UTF-8, invalid bytes as escapes */
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"%S", "\xc3\xa9\xff"), u"\u00e9\xdcff");
    // The character needs two units but the precision allows one, so nothing is printed.
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"[%.1S]", "\xf0\x9f\x98\x80"), u"[]"); /* a pair is never cut */
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"[%5s|%-5s|%.2s]", u"ab", u"ab", u"abc"), u"[   ab|ab   |ab]");
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"%d %x %p %5.1f", -3, 255u, (void *)0x10, 2.25), u"-3 ff 0000000000000010   2.2");
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"\"%s\" %s", u"C:\\x y\\a.exe", u"arg"), u"\"C:\\x y\\a.exe\" arg");
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"%s", (const char16_t *)NULL), u"(null)");
    EXPECT_EQ(wfmt(LEGACY_WIDE, u"\u00e9%s\xd83d\xde00", u"x"), u"\u00e9x\xd83d\xde00");
}

TEST(Printf, SwprintfHeader)
{
    char16_t buf[32];
    EXPECT_EQ(swprintf(buf, 32, u"%s-%d", u"abc", 7), 5);
    EXPECT_EQ(std::u16string(buf), u"abc-7");
}

/* ---- the option bits ---- */

struct option_case {
    unsigned long long options;
    // The capacity told to the function, not the size of the buffer; the test's buffers hold 16,
    // which leaves room to see writes beyond it.
    size_t len;
    const char *input;
    int ret;
    std::string content; /* what the buffer starts with; '#' marks untouched */
};

class Options : public ::testing::TestWithParam<option_case> {};

TEST_P(Options, ReturnAndTermination)
{
    const option_case &c = GetParam();
    char buf[16];
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(call(c.options, buf, c.len, "%s", c.input), c.ret);
    // Compares as many bytes as the row lists, zeros included, so both the terminator and the
    // untouched '#' after it are checked.
    EXPECT_EQ(std::string(buf, c.content.size()), c.content);

    char16_t wbuf[16];
    for (auto &u : wbuf)
        u = u'#';
    // Widens byte by byte, which is right only for ASCII inputs.
    std::u16string winput(c.input, c.input + strlen(c.input));
    // LEGACY_WIDE makes %s take the wide string; without it the argument would be read as narrow.
    EXPECT_EQ(call_w(c.options | LEGACY_WIDE, wbuf, c.len, u"%s", winput.c_str()), c.ret);
    std::string wcontent;
    for (size_t i = 0; i < c.content.size(); i++)
        wcontent += (char)wbuf[i];
    EXPECT_EQ(wcontent, c.content);
}

// Contents with a zero inside need an explicit length, or std::string would stop there. With room
// for 10, "exactly10!" under STANDARD stores nine characters and a zero and returns 10; under
// LEGACY_TERMINATION all ten are stored and no zero follows. Room for 0 leaves the buffer
// untouched in each mode.
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    ::testing::Values(
        /* standard snprintf: truncate, terminate, return the whole length */
        option_case{STANDARD, 10, "short", 5, std::string("short\0#", 7)},
        option_case{STANDARD, 10, "justfits9", 9, std::string("justfits9\0", 10)},
        option_case{STANDARD, 10, "exactly10!", 10, std::string("exactly10\0#", 11)},
        option_case{STANDARD, 10, "muchlonger!", 11, std::string("muchlonge\0#", 11)},
        option_case{STANDARD, 0, "abc", 3, "#"},
        /* legacy termination (_vsnprintf): exact fit unterminated, overflow -1 */
        option_case{LEGACY_TERMINATION, 10, "short", 5, std::string("short\0#", 7)},
        option_case{LEGACY_TERMINATION, 10, "exactly10!", 10, "exactly10!#"},
        option_case{LEGACY_TERMINATION, 10, "muchlonger!", -1, "muchlonger#"},
        option_case{LEGACY_TERMINATION, 0, "abc", -1, "#"},
        /* neither: truncate, terminate, -2 */
        option_case{0, 10, "short", 5, std::string("short\0#", 7)},
        option_case{0, 10, "muchlonger!", -2, std::string("muchlonge\0#", 11)},
        option_case{0, 0, "abc", -1, "#"}),
    [](const ::testing::TestParamInfo<option_case> &row) {
        return row_name(row.index, std::to_string(row.param.options) + " " + std::to_string(row.param.len) + " " +
                                       row.param.input);
    });

/* Strings measured and copied by blocks must never be read past their page:
 * every length and alignment up to a page that ends in a guard page. */
TEST(Printf, PlainStringsEndingAtAPageEnd)
{
    page_end guarded;
    ASSERT_TRUE(guarded.ready());
    std::u16string out(200, u'?');
    // Each length moves the start by one unit while the end stays at the page end, so the start
    // passes through the alignments of a block.
    for (size_t len = 0; len < 80; len++) {
        std::u16string want;
        for (size_t i = 0; i < len; i++)
            want += (char16_t)(u'a' + i % 26);
        char16_t *s = guarded.place(want);
        EXPECT_EQ(wcslen(s), len);
        // Room for exactly the text, for about half of it, and for plenty: length 10 gives 11, 6
        // and 200, and 6 keeps five letters. Length 0 is never cut.
        for (size_t cap : {len + 1, len / 2 + 1, (size_t)200}) {
            std::u16string expected = want.substr(0, cap - 1);
            int n = swprintf(out.data(), cap, u"%s", s);
            if (len < cap)
                EXPECT_EQ(n, (int)len) << len << " " << cap;
            else
                EXPECT_LT(n, 0) << len << " " << cap; /* cut: the runtime's failure, the text cut */
            // Reads up to the terminator, so it also shows that a cut text is terminated.
            EXPECT_EQ(std::u16string(out.data()), expected) << len << " " << cap;
        }
    }
}

TEST(Options, NullBufferCounts)
{
    EXPECT_EQ(call(STANDARD, NULL, 0, "%s-%d", "abc", 12), 6);
    // The legacy mode counts as well when the buffer is null; with a real buffer and length 0 the
    // table above expects -1.
    EXPECT_EQ(call(LEGACY_TERMINATION, NULL, 0, "%s-%d", "abc", 12), 6);
    EXPECT_EQ(call_w(STANDARD, NULL, 0, u"%d", 12345), 5);
}

TEST(Printf, DebugLayerUse)
{
    /* what kivo_dbg_format does: options 6 over a bounded buffer, last byte zeroed */
    char buf[8];
    // The full text "message 42\n" is 11 bytes; 8 bytes hold the seven letters of "message" and
    // the terminator.
    EXPECT_EQ(call(STANDARD | LEGACY_WIDE, buf, sizeof(buf), "%s %d\n", "message", 42), 11);
    EXPECT_STREQ(buf, "message");
}

} // namespace
