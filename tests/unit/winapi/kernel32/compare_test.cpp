/* CompareStringW: case, lengths, symbols, and its failures. */
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "row_names.h"
#include "wide_strings.h"

// Checks CompareStringW against a table of string pairs, then its error returns. Each row becomes
// a test of its own, whose body takes the row with GetParam and repeats the call under several
// locale ids, so an expected result must hold for all of them. Failing calls are kept out of the
// table, because they return 0 and are judged by the last error as well.
#define NORM_IGNORESYMBOLS 0x00000004

namespace {

// A length of -1 means the string runs to its terminator; 0 or more counts UTF-16 units.
struct compare_case {
    DWORD flags;
    const char16_t *a;
    int na;
    const char16_t *b;
    int nb;
    int result;
};

class Compare : public ::testing::TestWithParam<compare_case> {};

TEST_P(Compare, Result)
{
    const compare_case &c = GetParam();
    for (LCID lcid : {(LCID)LOCALE_USER_DEFAULT, (LCID)LOCALE_SYSTEM_DEFAULT, (LCID)LOCALE_INVARIANT, (LCID)0x409})
        EXPECT_EQ(CompareStringW(lcid, c.flags, c.a, c.na, c.b, c.nb), c.result) << u8(c.a) << " / " << u8(c.b);
}

// With length 3, "abcdef" equals "abc" because the rest lies outside the count; with length 0, "x"
// equals an empty string.
INSTANTIATE_TEST_SUITE_P(
    Table, Compare,
    ::testing::Values(compare_case{0, u"abc", -1, u"abc", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"abc", -1, u"ABC", -1, CSTR_EQUAL},
                      compare_case{0, u"abc", -1, u"ABC", -1, CSTR_GREATER_THAN},
                      compare_case{NORM_IGNORECASE, u"/WAIT", -1, u"/wait", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"/ProgIDOpen", -1, u"/progidopen", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"/w", -1, u"/wait", -1, CSTR_LESS_THAN},
                      compare_case{0, u"ab", -1, u"abc", -1, CSTR_LESS_THAN},
                      compare_case{0, u"abd", -1, u"abc", -1, CSTR_GREATER_THAN},
                      compare_case{0, u"abcdef", 3, u"abc", -1, CSTR_EQUAL},
                      compare_case{0, u"abc", 2, u"abz", 2, CSTR_EQUAL},
                      compare_case{0, u"", -1, u"", -1, CSTR_EQUAL},
                      compare_case{0, u"", -1, u"a", -1, CSTR_LESS_THAN},
                      compare_case{0, u"x", 0, u"", 0, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"\u00c9T\u00c9", -1, u"\u00e9t\u00e9", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE, u"\u0414", -1, u"\u0434", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORESYMBOLS, u"a-b c", -1, u"abc", -1, CSTR_EQUAL},
                      compare_case{NORM_IGNORECASE | NORM_IGNORESYMBOLS, u"A.B", -1, u"ab", -1, CSTR_EQUAL}),
    [](const ::testing::TestParamInfo<compare_case> &row) {
        // gtest needs unique names, and two rows share the text "abc ABC" under different flags,
        // so the index goes along with the text.
        return row_name(row.index, std::u16string(row.param.a ? row.param.a : u"") + u" " +
                                       (row.param.b ? row.param.b : u""));
    });

TEST(Compare, Failures)
{
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, NULL, -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    // Cleared again, since the call above left the very code that the next check expects.
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0, u"a", -1, NULL, -1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    SetLastError(0);
    EXPECT_EQ(CompareStringW(LOCALE_USER_DEFAULT, 0x40000000, u"a", -1, u"a", -1), 0);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_FLAGS);
}

} // namespace
