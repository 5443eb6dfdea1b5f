/* The child's command line: joining the arguments after the target, and the
 * round trip through the runtime's splitting that the child performs. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline.h"
#include "command_lines.h"
#include "internal/process.h"
#include "internal/text.h"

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

std::vector<std::u16string> utf16(const std::vector<std::string> &args)
{
    std::vector<std::u16string> ret;
    for (auto &a : args)
        ret.push_back(kivo::utf8_to_utf16(a));
    return ret;
}

TEST(BuildCommandLine, WorkedExamples)
{
    for (auto &c : tables::worked_command_lines())
        EXPECT_EQ(join(utf16(c.args)), kivo::utf8_to_utf16(c.joined)) << c.joined;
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
    for (auto &generated : tables::generated_argument_vectors(5000)) {
        std::vector<std::u16string> args = utf16(generated);
        std::u16string line = u"\"C:\\dir\\prog.exe\" " + join(args);
        std::vector<std::u16string> split = kivo::split_command_line(line);
        ASSERT_FALSE(split.empty());
        EXPECT_EQ(split[0], u"C:\\dir\\prog.exe");
        split.erase(split.begin());
        ASSERT_EQ(split, args) << "joined: " << ::testing::PrintToString(line);
    }
}

/* libuv's strings for its Windows argument escaping test: whatever the
 * quoting, the child must get each of them back (its own quoted forms differ
 * from ours: it encloses every argument that holds a quote). */
TEST(BuildCommandLine, LibuvsEscapingStringsComeBack)
{
    const std::vector<std::u16string> strings = {
        u"",
        u"HelloWorld",
        u"Hello World",
        u"Hello\"World",
        u"Hello World\\",
        u"Hello\\\"World",
        u"Hello\\World",
        u"Hello\\\\World",
        u"c:\\path\\to\\node.exe --eval \"require('c:\\\\path\\\\to\\\\test.js')\"",
    };
    for (auto &a : strings) {
        std::vector<std::u16string> split = kivo::split_command_line(u"\"prog\" " + join({a}));
        EXPECT_EQ(split, (std::vector<std::u16string>{u"prog", a})) << kivo::utf16_to_utf8(a);
    }
    std::vector<std::u16string> split = kivo::split_command_line(u"\"prog\" " + join(strings));
    split.erase(split.begin());
    EXPECT_EQ(split, strings);
}

} // namespace
