/* The child side of command-line quoting: the C runtime's splitting rules, and
 * the strings the launcher joins split back into their arguments. */
#include <gtest/gtest.h>

#include "command_lines.h"
#include "internal/process.h"
#include "internal/text.h"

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
        /* argv[0]: to the next blank, or quoted to the next quote, no escapes */
        split_case{u"prog", {u"prog"}},
        split_case{u"C:\\dir\\prog.exe a", {u"C:\\dir\\prog.exe", u"a"}},
        split_case{u"\"C:\\Program Files\\prog.exe\" a", {u"C:\\Program Files\\prog.exe", u"a"}},
        split_case{u"\"C:\\dir\\\" x", {u"C:\\dir\\", u"x"}},
        split_case{u"\"a\\\"b c", {u"a\\", u"b", u"c"}},
        split_case{u"\"prog\" ", {u"prog"}},
        split_case{u"", {u""}},
        split_case{u"\"\" x", {u"", u"x"}},
        /* the runtime's documented examples */
        split_case{u"p \"a b c\" d e", {u"p", u"a b c", u"d", u"e"}},
        split_case{u"p \"ab\\\"c\" \"\\\\\" d", {u"p", u"ab\"c", u"\\", u"d"}},
        split_case{u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
        split_case{u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
        split_case{u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
        split_case{u"p a\"b\"\" c d", {u"p", u"ab\" c d"}},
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
        split_case{u"p \"x\ny\"\v", {u"p", u"x\ny\v"}}));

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

} // namespace
