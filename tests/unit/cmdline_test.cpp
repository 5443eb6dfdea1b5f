/* The child's command line: joining the arguments after the target, and the
 * round trip through the runtime's splitting that the child performs. */
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "internal/process.h"
#include "cmdline.h"

namespace {

std::u16string join(std::vector<std::u16string> args)
{
    std::vector<WCHAR *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    WCHAR *joined = build_command_line(argv.data());
    EXPECT_NE(joined, nullptr);
    std::u16string ret = joined ? joined : u"";
    free(joined);
    return ret;
}

std::string narrow(const std::u16string &s) { return std::string(s.begin(), s.end()); }

TEST(BuildCommandLine, WorkedExamples)
{
    struct {
        std::vector<std::u16string> args;
        std::u16string expected;
    } cases[] = {
        {{}, u""},
        {{u"a", u"b"}, u"a b"},
        {{u"hello world"}, u"\"hello world\""},
        {{u""}, u"\"\""},
        {{u"x", u"", u"y z"}, u"x \"\" \"y z\""},
        {{u"a\"b"}, u"a\\\"b"},
        {{u"say \"hi\""}, u"\"say \\\"hi\\\"\""},
        {{u"a\\\"b"}, u"a\\\\\\\"b"},
        {{u"C:\\dir\\"}, u"C:\\dir\\"},
        {{u"C:\\my dir\\"}, u"\"C:\\my dir\\\\\""},
        {{u"a\\\\b c"}, u"\"a\\\\b c\""},
        {{u"a\"b\\"}, u"a\\\"b\\"},
        {{u"x\ty"}, u"\"x\ty\""},
        /* only space and tab make an argument enclosed */
        {{u"x\ny\vz"}, u"x\ny\vz"},
        {{u"", u""}, u"\"\" \"\""},
    };
    for (auto &c : cases)
        EXPECT_EQ(narrow(join(c.args)), narrow(c.expected)) << narrow(c.expected);
}

TEST(BuildCommandLine, LongBackslashRuns)
{
    for (size_t n : {1, 2, 31, 64, 200}) {
        std::u16string run(n, u'\\');
        /* n backslashes then a quote: 2n+1 backslashes and the quote, enclosed or not */
        EXPECT_EQ(join({u"a" + run + u"\"b"}), u"a" + run + run + u"\\\"b") << n;
        EXPECT_EQ(join({u"a " + run + u"\"b"}), u"\"a " + run + run + u"\\\"b\"") << n;
        /* at the end: doubled inside quotes, single without */
        EXPECT_EQ(join({u"a b" + run}), u"\"a b" + run + run + u"\"") << n;
        EXPECT_EQ(join({u"ab" + run}), u"ab" + run) << n;
        /* before anything else: unchanged */
        EXPECT_EQ(join({u"a b" + run + u"c"}), u"\"a b" + run + u"c\"") << n;
    }
}

/* What the child's runtime splits must be the vector the launcher was given. */
TEST(BuildCommandLine, ChildSplitsItBack)
{
    static const char16_t alphabet[] = {u'a', u' ', u'\t', u'"', u'\\', u'\\', u'x', u'\u00e9'};
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (int round = 0; round < 3000; round++) {
        std::vector<std::u16string> args(next() % 5);
        for (auto &a : args)
            for (unsigned len = next() % 9; len; len--)
                a += alphabet[next() % (sizeof(alphabet) / sizeof(alphabet[0]))];
        std::u16string line = u"\"C:\\dir\\prog.exe\" " + join(args);
        std::vector<std::u16string> split = kivo::split_command_line(line);
        ASSERT_FALSE(split.empty());
        EXPECT_EQ(split[0], u"C:\\dir\\prog.exe");
        split.erase(split.begin());
        ASSERT_EQ(split, args) << "joined: " << narrow(line);
    }
}

} // namespace
