/* The child side of command-line quoting: the C runtime's splitting rules, and
 * the round trip through the launcher's joining of arguments. */
#include <gtest/gtest.h>

#include <random>
#include <stdlib.h>

#include "internal/process.h"
#include "cmdline.h"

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

/* What the launcher composes for the child: the quoted file, a space, the joined arguments. */
std::u16string compose(const args &v)
{
    std::vector<WCHAR *> wargv;
    for (auto &a : v)
        wargv.push_back(const_cast<WCHAR *>(a.c_str()));
    wargv.push_back(nullptr);
    WCHAR *joined = build_command_line(wargv.data());
    std::u16string line = u"\"Z:\\bin\\prog\" " + std::u16string(joined);
    free(joined);
    return line;
}

args split_tail(const std::u16string &line)
{
    args all = kivo::split_command_line(line);
    EXPECT_EQ(all[0], u"Z:\\bin\\prog");
    return args(all.begin() + 1, all.end());
}

TEST(SplitCommandLine, UndoesTheLaunchersJoiningOfTheWorkedExamples)
{
    const args examples[] = {
        {},
        {u"a", u"b"},
        {u"hello world"},
        {u""},
        {u"x", u"", u"y z"},
        {u"a\"b"},
        {u"say \"hi\""},
        {u"a\\\"b"},
        {u"C:\\dir\\"},
        {u"C:\\my dir\\"},
        {u"a\\\\b c"},
        {u"a\"b\\"},
        {u"x\ty"},
        {std::u16string(40, u'\\') + u"\"" + std::u16string(33, u'\\'), std::u16string(37, u'\\') + u" "},
    };
    for (auto &v : examples)
        EXPECT_EQ(split_tail(compose(v)), v) << "joined: " << ::testing::PrintToString(compose(v));
}

TEST(SplitCommandLine, UndoesTheLaunchersJoiningForGeneratedArguments)
{
    /* The characters that matter to quoting, and some that must pass untouched. */
    static const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'\\', u'\n', u'\u00e9', (char16_t)0xdc80, u'\u3000'};
    std::mt19937 rng(12345);
    for (int round = 0; round < 5000; round++) {
        args v(rng() % 6);
        for (auto &a : v) {
            size_t len = rng() % 9;
            for (size_t i = 0; i < len; i++)
                a += alphabet[rng() % (sizeof(alphabet) / sizeof(alphabet[0]))];
        }
        std::u16string line = compose(v);
        ASSERT_EQ(split_tail(line), v) << "joined: " << ::testing::PrintToString(line);
    }
}

} // namespace
