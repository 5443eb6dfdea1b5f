/* The layer's text: UTF-8 <-> UTF-16 with escapes for invalid bytes, and case
 * folding. */
#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "row_names.h"

namespace {

// Checks the conversions between UTF-8 and UTF-16 and then case folding, by tables, generated
// bytes and single cases. The conversions rest on one rule: an invalid byte b decodes to the unit
// 0xDC00 + b and encodes back to b, so any byte string survives the way to UTF-16 and back. The
// way from UTF-16 is not reversible in general, since a lone surrogate outside the escapes encodes
// to three bytes that decode to three escapes. Folding maps one unit to one unit, so it never
// changes a length.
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

// A broken sequence is escaped byte by byte, not as a whole: E2 82 gives U+DCE2 and U+DC82, and an
// x after it stays an x. The literals are split after some escapes because a following b or digit
// would otherwise be read as part of the hex number.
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
        // The inputs hold bytes that are not valid text, so the row is named by their hex digits.
        // The loop variable is unsigned because a negative char would index before the array.
        static const char hex[] = "0123456789abcdef";
        std::string bytes;
        for (unsigned char c : row.param.utf8)
            bytes.append(1, hex[c >> 4]).append(1, hex[c & 15]);
        return row_name(row.index, bytes);
    });

TEST(Utf8, EveryByteStringSurvivesTheRoundTrip)
{
    // A fixed seed makes each run the same, so a round number in a failure is enough to repeat it.
    unsigned seed = 12345;
    auto next = [&seed]() {
        // Unsigned overflow wraps by definition. The result is taken from bits 16 to 23, as the
        // low bits of such a generator repeat after a short period.
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) & 0xff;
    };
    for (int round = 0; round < 2000; round++) {
        std::string bytes;
        int len = (int)(next() % 24);
        for (int i = 0; i < len; i++) {
            // One third become 80 to BF and one third C0 to FF, the rest stay: 0x42 is 66,
            // divisible by 3, and turns into 0x82. Evenly spread bytes would rarely form whole or
            // nearly whole sequences.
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
    // Random strings may miss a value, so each byte is also tried alone: below 0x80 it stays
    // itself, above it becomes an escape.
    for (unsigned b = 0; b < 256; b++) {
        std::string one(1, (char)b);
        EXPECT_EQ(kivo::utf16_to_utf8(kivo::utf8_to_utf16(one)), one);
    }
}

TEST(Utf16, LoneSurrogatesAreKept)
{
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xd800"), "\xed\xa0\x80");
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xdc00"), "\xed\xb0\x80");
    // The last unit below the escapes, which begin at U+DC80: it is encoded as a surrogate in
    // three bytes, while U+DC80 in the check below gives one.
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xdc7f"), "\xed\xb1\xbf");
    EXPECT_EQ(kivo::utf16_to_utf8(u"a\xd83d"), "a\xed\xa0\xbd");
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xdc80\xdcff"), "\x80\xff");
    // The low unit alone would be the escape of byte 0x80, but after a high surrogate the two are
    // read as U+10080.
    EXPECT_EQ(kivo::utf16_to_utf8(u"\xd800\xdc80"), "\xf0\x90\x82\x80"); /* a pair, not an escape */
}

TEST(Utf16, BufferFormsCountWhatTheyWrite)
{
    char16_t wide[16];
    // Four bytes give three units: "a", the two-byte character and one escape. The count has no
    // terminator, so the strings below are built with a length.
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
    // The return value is the input consumed and n the output written: four bytes in, two units
    // out.
    EXPECT_EQ(kivo::utf8_decode_char("\xf0\x9f\x98\x80", 4, units, &n), 4u);
    EXPECT_EQ(n, 2u);
    // A sequence cut short consumes one byte only, so a caller's next step starts at the byte
    // after it.
    EXPECT_EQ(kivo::utf8_decode_char("\xf0\x9f\x98", 3, units, &n), 1u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(units[0], 0xdcf0);
    char bytes[4];
    EXPECT_EQ(kivo::utf16_encode_char(u"\xd83d\xde00", 2, bytes, &n), 2u);
    EXPECT_EQ(n, 4u);
    // With length 1 the low half is out of reach, so the high surrogate is encoded alone in three
    // bytes.
    EXPECT_EQ(kivo::utf16_encode_char(u"\xd83d\xde00", 1, bytes, &n), 1u); /* the pair is cut */
    EXPECT_EQ(n, 3u);
}

TEST(FoldCase, Table)
{
    // Besides plain pairs this has the edges: 0xd7 sits among capitals but is no letter, 0x178
    // folds down to 0xff, and 0x3a3 and 0x3c2 both end at 0x3c3.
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
    // A common beginning is not enough; the lengths must agree.
    EXPECT_FALSE(kivo::equal_ignore_case(u"tool", u"tool.exe"));
    EXPECT_FALSE(kivo::equal_ignore_case(u"a", u"b"));
    // The sharp s would need two units to match "SS".
    EXPECT_FALSE(kivo::equal_ignore_case(u"Stra\u00dfe", u"STRASSE"));
}

/* What the listing's shortcut for ASCII keys relies on. */
TEST(FoldCase, OnlyTheLongSAndTheKelvinSignFoldIntoAscii)
{
    // c is wider than 16 bits because a char16_t could never exceed 0xFFFF and the loop would not
    // end.
    for (unsigned c = 0x80; c <= 0xFFFF; c++) {
        char16_t f = kivo::fold_case((char16_t)c);
        if (f < 0x80) {
            EXPECT_TRUE(kivo::folded_from_above_ascii(f)) << std::hex << c;
        }
    }
    EXPECT_EQ(kivo::fold_case(0x17F), u's');
    EXPECT_EQ(kivo::fold_case(0x212A), u'k');
}

} // namespace
