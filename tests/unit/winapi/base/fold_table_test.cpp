/* The layer's case folding against Unicode's own data: every unit of the
 * Basic Multilingual Plane folds as CaseFolding.txt says (status C and S, one
 * code point to one), so that the committed table (base/fold_table.h, made by
 * tools/casefold-gen.sh) cannot drift from the file it was made of. Skipped
 * where the file is missing (Debian: unicode-data, which
 * tools/install-deps-test.sh installs). */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "base/fold_table.h"
#include "base/text.h"

namespace {

const char *const case_folding = "/usr/share/unicode/CaseFolding.txt";

struct unicode_folding {
    std::string source;                  /* "CaseFolding-15.0.0.txt" */
    std::map<unsigned, unsigned> simple; /* status C and S */
};

bool read_case_folding(unicode_folding &out)
{
    std::ifstream in(case_folding);
    if (!in)
        return false;
    std::string line;
    std::getline(in, line);
    std::istringstream first(line);
    std::string hash;
    first >> hash >> out.source;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        unsigned from, to;
        char status;
        if (sscanf(line.c_str(), "%x; %c; %x;", &from, &status, &to) == 3 && (status == 'C' || status == 'S'))
            out.simple[from] = to;
    }
    return true;
}

class FoldTable : public testing::Test {
protected:
    void SetUp() override
    {
        if (!read_case_folding(unicode)) {
            GTEST_SKIP() << case_folding << " is missing (Debian: unicode-data)";
        }
        ASSERT_GT(unicode.simple.size(), 1000u) << case_folding;
    }
    unicode_folding unicode;
};

TEST_F(FoldTable, EveryUnitFoldsAsTheUnicodeDataSays)
{
    const std::string regenerate = std::string("; tools/casefold-gen.sh ") + case_folding +
                                   " > winapi/base/fold_table.h makes the table anew";
    EXPECT_EQ(unicode.source, kivo::fold_table::source) << "the table was made from another version" << regenerate;
    unsigned wrong = 0;
    for (unsigned c = 0; c <= 0xFFFF; c++) {
        auto found = unicode.simple.find(c);
        unsigned want = found == unicode.simple.end() ? c : found->second;
        unsigned got = kivo::fold_case(char16_t(c));
        if (got != want && ++wrong <= 10) {
            ADD_FAILURE() << std::hex << "U+" << c << " folds to U+" << got << ", not U+" << want << regenerate;
        }
    }
    EXPECT_EQ(wrong, 0u);
}

/* Names fold one UTF-16 unit at a time: a character beyond the BMP keeps both
 * of its units, whatever the file folds it to. */
TEST_F(FoldTable, UnitsOfSupplementaryCharactersStayAsTheyAre)
{
    unsigned beyond = 0;
    for (auto [from, to] : unicode.simple) {
        if (from <= 0xFFFF)
            continue;
        beyond++;
        char16_t high = char16_t(0xD800 + ((from - 0x10000) >> 10)), low = char16_t(0xDC00 + (from & 0x3FF));
        EXPECT_EQ(kivo::fold_case(high), high) << std::hex << from;
        EXPECT_EQ(kivo::fold_case(low), low) << std::hex << from;
    }
    EXPECT_GT(beyond, 0u);
}

/* What the listing's and the environment's shortcuts for ASCII keys rely on:
 * folded_from_above_ascii names exactly the ASCII units that a unit above
 * ASCII folds to. */
TEST_F(FoldTable, FoldedFromAboveAsciiIsWhatTheDataFoldsIntoAscii)
{
    bool reached[128] = {};
    for (auto [from, to] : unicode.simple)
        if (from >= 0x80 && from <= 0xFFFF && to < 0x80)
            reached[to] = true;
    for (char16_t u = 0; u < 128; u++) {
        EXPECT_EQ(kivo::folded_from_above_ascii(u), reached[u]) << char(u);
    }
    EXPECT_TRUE(reached['k'] && reached['s']);
}

/* The names of the tests of start, folded as the data folds them. */
TEST(FoldCase, NamesOfOtherScripts)
{
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u0181TOOL", u"\u0253tool")); /* Ɓ, ɓ */
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u01c4PROG", u"\u01c6prog")); /* Ǆ, ǆ */
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u01c5PROG", u"\u01c6prog")); /* ǅ, ǆ */
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u10a0PROG", u"\u2d00prog")); /* Georgian Ⴀ, ⴀ */
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u212a", u"k"));               /* the Kelvin sign */
    EXPECT_TRUE(kivo::equal_ignore_case(u"\u212b", u"\u00e5"));          /* the Angstrom sign */
    EXPECT_FALSE(kivo::equal_ignore_case(u"\u0130", u"i"));              /* Turkic only: status T */
    EXPECT_FALSE(kivo::equal_ignore_case(u"\u00df", u"ss"));             /* full folding only: status F */
}

} // namespace
