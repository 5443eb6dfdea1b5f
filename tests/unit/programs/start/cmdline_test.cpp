/* The child's command line: joining the arguments after the target, and the
 * round trip through the runtime's splitting that the child performs. */
#include <gtest/gtest.h>

#include <random>

#include <string>
#include <vector>

#include "cmdline.h"
#include "command_lines.h"
#include "page_end.h"
#include "internal/cmdline_split.h"
#include "base/text.h"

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

/* The join reads an argument in blocks: one that ends at a page's end, before a
 * page that may not be read, is joined as the same text anywhere else, every
 * character and every run of the quoting rules at every distance from the end. */
TEST(BuildCommandLine, ArgumentsEndingAtAPageEnd)
{
    page_end guarded;
    ASSERT_TRUE(guarded.ready());
    const std::u16string patterns[] = {u"abcdefghijklmnopqrstuvwxyz0123456789", u"a b\\\"c\td!e\u00e9\u9000f", u"\\\\\""};
    for (const std::u16string &pattern : patterns)
        for (size_t len = 0; len < 70; len++) {
            std::u16string text;
            while (text.size() < len)
                text += pattern;
            text.resize(len);
            char16_t *arg = guarded.place(text);
            WCHAR *argv[] = {arg, arg, nullptr};
            WCHAR *joined = build_command_line(argv);
            ASSERT_NE(joined, nullptr);
            EXPECT_EQ(std::u16string(joined), join({text, text})) << len;
            free(joined);
        }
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

/* The quoting rules, unit by unit, as cmdline.h states them. */
std::u16string joined_by_the_rules(const std::vector<std::u16string> &args)
{
    std::u16string line;
    for (size_t i = 0; i < args.size(); i++) {
        const std::u16string &a = args[i];
        bool enclose = a.empty() || a.find_first_of(u" \t") != std::u16string::npos;
        if (i)
            line += u' ';
        if (enclose)
            line += u'"';
        size_t backslashes = 0;
        for (char16_t c : a) {
            if (c == u'\"')
                line.append(backslashes + 1, u'\\');
            backslashes = c == u'\\' ? backslashes + 1 : 0;
            line += c;
        }
        if (enclose) {
            line.append(backslashes, u'\\');
            line += u'"';
        }
    }
    return line;
}

/* Arguments long enough for the join's rounds of sixteen, thick with quotes,
 * backslashes and blanks, some above ASCII: joined as the rules say. */
TEST(BuildCommandLine, LongDenseArgumentsAreJoinedByTheRules)
{
    static const char16_t alphabet[] = u"\"\\ \tab\u00e9\u65e5\x01!";
    std::mt19937 rng(35);
    for (int round = 0; round < 3000; round++) {
        std::vector<std::u16string> args(1 + rng() % 4);
        size_t thick = rng() % 3;
        for (auto &a : args)
            for (size_t n = rng() % 80; n; n--)
                a += alphabet[rng() % (thick ? 4 + thick : sizeof(alphabet) / sizeof(alphabet[0]) - 1)];
        ASSERT_EQ(join(args), joined_by_the_rules(args)) << kivo::utf16_to_utf8(joined_by_the_rules(args));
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
