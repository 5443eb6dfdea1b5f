/* How hints show what the user typed, and the words and causes they use. */
#include <gtest/gtest.h>

#include <string>

#include "messages.h"
#include "scoped_env.h"

namespace {

struct render_case {
    std::u16string arg;
    const char *utf8;  /* under a UTF-8 locale */
    const char *other; /* under another */
};

TEST(HintStr, TypedNamesAsTheTerminalShowsThem)
{
    const render_case cases[] = {
        {u"plain", "L\"plain\"", "L\"plain\""},
        {u"a\"b\\c", "L\"a\\\"b\\\\c\"", "L\"a\\\"b\\\\c\""},
        {u"\n\t\r", "L\"\\n\\t\\r\"", "L\"\\n\\t\\r\""},
        {u"r\u00e9sum\u00e9", "L\"r\xc3\xa9sum\xc3\xa9\"", "L\"r\\00e9sum\\00e9\""},
        {u"\u4e2d", "L\"\xe4\xb8\xad\"", "L\"\\4e2d\""},
        {u"\U0001f600", "L\"\xf0\x9f\x98\x80\"", "L\"\\d83d\\de00\""},
        /* the layer's form of bytes that are no UTF-8: the bytes */
        {u"a\xdcff" "b", "L\"a\\xffb\"", "L\"a\\xffb\""},
        {u"\xdc80", "L\"\\x80\"", "L\"\\x80\""},
        /* other lone surrogates, as debugstr_w has them */
        {u"\xd800", "L\"\\d800\"", "L\"\\d800\""},
        {u"\xdc7f", "L\"\\dc7f\"", "L\"\\dc7f\""},
        {u"\xd83d" "x", "L\"\\d83dx\"", "L\"\\d83dx\""},
        /* what would move or break the line on a terminal */
        {u"\x1b[31m", "L\"\\001b[31m\"", "L\"\\001b[31m\""},
        {u"\x7f\x85", "L\"\\007f\\0085\"", "L\"\\007f\\0085\""},
        {u"a\u202eb\u2066\u2028\u200f\ufeff", "L\"a\\202eb\\2066\\2028\\200f\\feff\"",
         "L\"a\\202eb\\2066\\2028\\200f\\feff\""},
        {u"", "L\"\"", "L\"\""},
    };
    for (const char *locale : {"C.UTF-8", "C"}) {
        scoped_env env("LC_ALL", locale);
        bool utf8 = locale[1] == '.';
        for (auto &c : cases)
            EXPECT_EQ(std::string(hint_str(c.arg.c_str())), utf8 ? c.utf8 : c.other)
                << locale << " " << (utf8 ? c.utf8 : c.other);
    }
    EXPECT_EQ(std::string(hint_str(nullptr)), "(null)");
}

/* Long names are cut at 300 bytes, never inside a character or an escape. */
TEST(HintStr, LongNamesAreCutWhole)
{
    scoped_env env("LC_ALL", "C.UTF-8");
    struct {
        std::u16string arg;
        std::string piece;   /* what each character shows as */
        size_t shown;        /* how many of them fit */
    } cases[] = {
        {std::u16string(298, u'a'), "a", 298},
        {std::u16string(299, u'a'), "a", 298},
        {std::u16string(400, u'\u00e9'), "\xc3\xa9", 149},
        {std::u16string(400, u'\u4e2d'), "\xe4\xb8\xad", 99},
        {std::u16string(400, u'\\'), "\\\\", 149},
        {std::u16string(400, u'\x01'), "\\0001", 59},
    };
    for (auto &c : cases) {
        std::string expected = "L\"";
        for (size_t k = 0; k < c.shown; k++)
            expected += c.piece;
        expected += c.arg.size() > c.shown ? "\"..." : "\"";
        EXPECT_EQ(std::string(hint_str(c.arg.c_str())), expected) << c.arg.size() << " of " << c.piece;
    }
}

TEST(ShellWord, WordsTheShellReadsBack)
{
    scoped_env env("LC_ALL", "C.UTF-8");
    struct {
        std::u16string arg;
        const char *word; /* NULL: none */
    } cases[] = {
        {u"/tmp/x-1.2_a+b,c:d@e", "/tmp/x-1.2_a+b,c:d@e"},
        {u"a b", "'a b'"},
        {u"it's", "'it'\\''s'"},
        {u"\"title\"", "'\"title\"'"},
        {u"", "''"},
        {u"~/x", "'~/x'"},
        {u"$HOME", "'$HOME'"},
        {u"=ls", "'=ls'"},
        {u"*", "'*'"},
        {u"\u00e9t\u00e9", "'\xc3\xa9t\xc3\xa9'"},
        {u"a\x1b", nullptr},
        {u"a\nb", nullptr},
        {u"\xdcff", nullptr},
        {u"a\u202e", nullptr},
        {std::u16string(400, u'a'), nullptr},
    };
    for (auto &c : cases) {
        const char *word = shell_word(c.arg.c_str());
        if (!c.word)
            EXPECT_EQ(word, nullptr) << c.arg.size();
        else
            EXPECT_EQ(std::string(word ? word : "(none)"), c.word);
    }
    scoped_env other("LC_ALL", "C");
    EXPECT_EQ(shell_word(u"\u00e9"), nullptr);
}

/* The causes are strerror's words in lower case: --help's write error gives
 * the first letter in capitals, as coreutils does. */
TEST(ErrorCause, CausesAreLowerCaseWords)
{
    struct {
        DWORD error;
        const char *cause;
    } cases[] = {
        {ERROR_FILE_NOT_FOUND, "no such file or directory"},
        {ERROR_PATH_NOT_FOUND, "no such file or directory"},
        {ERROR_ACCESS_DENIED, "permission denied"},
        {ERROR_DIRECTORY, "not a directory"},
        {ERROR_DISK_FULL, "no space left on device"},
        {ERROR_BROKEN_PIPE, "broken pipe"},
        {ERROR_INVALID_HANDLE, "bad file descriptor"},
        {ERROR_NO_ASSOCIATION, nullptr},
        {ERROR_SUCCESS, nullptr},
    };
    for (auto &c : cases) {
        const char *cause = error_cause(c.error);
        if (!c.cause)
            EXPECT_EQ(cause, nullptr) << c.error;
        else
            EXPECT_EQ(std::string(cause ? cause : "(none)"), c.cause) << c.error;
    }
    for (DWORD error = 0; error < 20000; error++) {
        const char *cause = error_cause(error);
        if (cause) {
            EXPECT_TRUE(cause[0] >= 'a' && cause[0] <= 'z') << error << " " << cause;
        }
    }
}

} // namespace
