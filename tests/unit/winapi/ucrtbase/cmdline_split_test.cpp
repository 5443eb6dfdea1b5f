/* The child side of command-line quoting: the C runtime's splitting rules, and
 * the strings the launcher joins split back into their arguments. */
#include <gtest/gtest.h>

#include <random>

#include "command_lines.h"
#include "row_names.h"
#include "internal/cmdline_split.h"
#include "base/text.h"

namespace {

using args = std::vector<std::u16string>;

struct split_case {
    const char16_t *cmdline;
    args expected;
};

class SplitCommandLine : public ::testing::TestWithParam<split_case> {};

TEST_P(SplitCommandLine, GivesTheRuntimesArguments)
{
    EXPECT_EQ(kivo::split_command_line(GetParam().cmdline), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLine,
    ::testing::Values(
        /* argv[0]: to the first blank outside quotes, the quotes dropped wherever they stand, no escapes */
        split_case{u"prog", {u"prog"}},
        split_case{u"C:\\dir\\prog.exe a", {u"C:\\dir\\prog.exe", u"a"}},
        split_case{u"\"C:\\Program Files\\prog.exe\" a", {u"C:\\Program Files\\prog.exe", u"a"}},
        split_case{u"\"C:\\Program Files\"\\app.exe a", {u"C:\\Program Files\\app.exe", u"a"}},
        split_case{u"C:\\\"Program Files\"\\\"my app\"\\app.exe", {u"C:\\Program Files\\my app\\app.exe"}},
        split_case{u"\"C:\\dir\\\" x", {u"C:\\dir\\", u"x"}},
        split_case{u"\"a\\\"b c", {u"a\\b", u"c"}},
        split_case{u"\"a b", {u"a b"}},
        split_case{u"\"prog\" ", {u"prog"}},
        split_case{u"", {u""}},
        split_case{u"\"\" x", {u"", u"x"}},
        split_case{u"\tx", {u"", u"x"}},
        /* blanks, empty arguments, quotes left open */
        split_case{u"p  a\t\tb  ", {u"p", u"a", u"b"}},
        split_case{u"p x \"\" y", {u"p", u"x", u"", u"y"}},
        split_case{u"p \"\"", {u"p", u""}},
        split_case{u"p \"a b", {u"p", u"a b"}},
        split_case{u"p a\"\"b", {u"p", u"ab"}},
        split_case{u"p \"a\"\"\"b\"", {u"p", u"a\"b"}},
        /* backslashes not before a quote are literal, also at the end */
        split_case{u"p C:\\dir\\ \"C:\\my dir\\\\\"", {u"p", u"C:\\dir\\", u"C:\\my dir\\"}},
        split_case{u"p a\\\\", {u"p", u"a\\\\"}},
        split_case{u"p \"x\ny\"\v", {u"p", u"x\ny\v"}},
        /* beyond ASCII, a surrogate pair and a lone surrogate pass unchanged */
        split_case{u"p \u00e9t\u00e9 \"\U0001f600 \xdc80\"", {u"p", u"\u00e9t\u00e9", u"\U0001f600 \xdc80"}}),
    [](const ::testing::TestParamInfo<split_case> &row) { return row_name(row.index, row.param.cmdline); });

/* The peers' published cases, each checked against the documented rule. */
INSTANTIATE_TEST_SUITE_P(
    Published, SplitCommandLine,
    ::testing::Values(
        /* Microsoft's documentation of parsing C command-line arguments: its table of examples */
        split_case{u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
        split_case{u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
        split_case{u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
        split_case{u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        split_case{u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        split_case{u"p a\"b\"\" c d", {u"p", u"ab\" c d"}},
        /* the Rust standard library's tests of its Windows command-line parser (those of the C runtime's
         * rules; its own answer for an empty line, the program's path, is not the runtime's) */
        split_case{u"EXE one_word", {u"EXE", u"one_word"}},
        split_case{u"EXE \U0001f605\U0001f926", {u"EXE", u"\U0001f605\U0001f926"}},
        split_case{u" test", {u"", u"test"}},
        split_case{u"  test", {u"", u"test"}},
        split_case{u" test test2", {u"", u"test", u"test2"}},
        split_case{u"test test2 ", {u"test", u"test2"}},
        split_case{u"test  test2 ", {u"test", u"test2"}},
        split_case{u"test ", {u"test"}},
        split_case{u"EXE \"\" \"\"", {u"EXE", u"", u""}},
        split_case{u"EXE \"\" \"\"\"", {u"EXE", u"", u"\""}},
        split_case{u"EXE \"this is \"\"\"all\"\"\" in the same argument\"",
                   {u"EXE", u"this is \"all\" in the same argument"}},
        split_case{u"EXE \"a\"\"", {u"EXE", u"a\""}},
        split_case{u"EXE \"a\"\" a\"", {u"EXE", u"a\" a"}},
        split_case{u"\"EXE\" check", {u"EXE", u"check"}},
        split_case{u"\"EXE check\"", {u"EXE check"}},
        split_case{u"\"EXE \"\"\"for\"\"\" check", {u"EXE for check"}},
        split_case{u"\"EXE \\\"for\\\" check", {u"EXE \\for\\ check"}},
        split_case{u"\"EXE \\\" for \\\" check", {u"EXE \\", u"for", u"\"", u"check"}},
        split_case{u"E\"X\"E test", {u"EXE", u"test"}},
        split_case{u"EX\"\"E test", {u"EXE", u"test"}},
        split_case{u"EXE Cal\"l Me I\"shmael", {u"EXE", u"Call Me Ishmael"}},
        split_case{u"EXE CallMe\\\"Ishmael", {u"EXE", u"CallMe\"Ishmael"}},
        split_case{u"EXE \"Call Me Ishmael\\\\\"", {u"EXE", u"Call Me Ishmael\\"}},
        split_case{u"EXE \"CallMe\\\\\\\"Ishmael\"", {u"EXE", u"CallMe\\\"Ishmael"}},
        split_case{u"EXE \"a\\\\\\b\"", {u"EXE", u"a\\\\\\b"}},
        split_case{u"EXE \"\\\"Call Me Ishmael\\\"\"", {u"EXE", u"\"Call Me Ishmael\""}},
        split_case{u"EXE \"C:\\TEST A\\\\\"", {u"EXE", u"C:\\TEST A\\"}},
        split_case{u"EXE \"\\\"C:\\TEST A\\\\\\\"\"", {u"EXE", u"\"C:\\TEST A\\\""}},
        split_case{u"EXE \"a b c\"\"", {u"EXE", u"a b c\""}},
        split_case{u"EXE \"\"\"CallMeIshmael\"\"\"  b  c", {u"EXE", u"\"CallMeIshmael\"", u"b", u"c"}},
        split_case{u"EXE \"\"\"Call Me Ishmael\"\"\"", {u"EXE", u"\"Call Me Ishmael\""}},
        split_case{u"EXE \"\"\"\"Call Me Ishmael\"\" b c", {u"EXE", u"\"Call", u"Me", u"Ishmael", u"b", u"c"}}),
    [](const ::testing::TestParamInfo<split_case> &row) { return row_name(row.index, row.param.cmdline); });

/* The strings the launcher joins: the child gets each vector back. */
TEST(SplitCommandLine, UndoesTheLaunchersJoiningOfTheWorkedExamples)
{
    for (auto &c : tables::worked_command_lines()) {
        args all = kivo::split_command_line(u"\"Z:\\bin\\prog\" " + kivo::utf8_to_utf16(c.joined));
        ASSERT_FALSE(all.empty()) << c.joined;
        EXPECT_EQ(all[0], u"Z:\\bin\\prog");
        args expected;
        for (auto &a : c.args)
            expected.push_back(kivo::utf8_to_utf16(a));
        EXPECT_EQ(args(all.begin() + 1, all.end()), expected) << c.joined;
    }
}

/* Long lines thick with the rules' characters, some above ASCII: CreateProcessW's UTF-8 split,
 * which takes ASCII sixteen units a round, gives what the UTF-16 split gives, unit by unit. */
TEST(SplitCommandLine, Utf8SplitOfLongDenseLinesIsTheUnitByUnitOne)
{
    static const char16_t alphabet[] = u"ab \t\"\\\\\\\"\"\u00e9\u65e5\x01!";
    std::mt19937 rng(32);
    for (int round = 0; round < 4000; round++) {
        std::u16string line = u"prog ";
        size_t length = rng() % 200, thick = rng() % 4;
        for (size_t k = 0; k < length; k++) {
            /* the more thick, the more of the alphabet's first six (a b, blanks, quotes, backslashes) */
            size_t pick = rng() % (thick ? 6 + 5 / thick : sizeof(alphabet) / sizeof(alphabet[0]) - 1);
            line += alphabet[pick % (sizeof(alphabet) / sizeof(alphabet[0]) - 1)];
        }
        args expected = kivo::split_command_line(line);
        std::unique_ptr<char[]> text;
        std::vector<char *> pointers;
        size_t count = kivo::split_command_line_utf8(line, text, pointers);
        args got;
        for (size_t k = 0; k < count; k++)
            got.push_back(kivo::utf8_to_utf16(pointers[k]));
        ASSERT_EQ(got, expected) << kivo::utf16_to_utf8(line);
    }
}

} // namespace
