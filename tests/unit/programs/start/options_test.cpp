/* The option loop: what each argument does to the settings record, which
 * argument becomes the target, and where the child's arguments begin. */
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "options.h"
#include "settings.h"

namespace {

std::string narrow(const WCHAR *s)
{
    if (!s)
        return "(null)";
    std::string r;
    for (; *s; s++)
        r += *s < 0x80 ? (char)*s : '?';
    return r;
}

/* The arguments as a failure report shows them: "[a][b]". */
std::string shown(const std::vector<std::u16string> &args)
{
    std::string what;
    for (auto &a : args)
        what += "[" + narrow(a.c_str()) + "]";
    return what;
}

/* Parses "start" followed by args. The strings stay alive for the checks, since
 * opts points into them. */
struct parsed {
    std::vector<std::u16string> storage;
    std::vector<WCHAR *> argv;
    explicit parsed(std::vector<std::u16string> args)
    {
        storage.push_back(u"start");
        storage.insert(storage.end(), args.begin(), args.end());
        for (auto &a : storage)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        parse_command_line((int)storage.size(), argv.data());
    }
};

/* opts is a global that parsing only partly resets (title, machine, lpClass ...).
 * What the launcher allocates for it is never freed, since the process ends
 * first; keep it reachable so that the leak checker does not count it. */
void reset_opts()
{
    static auto *kept = new std::vector<const void *>; /* never destroyed, as in the launcher */
    kept->insert(kept->end(), {opts.title, opts.sei.lpParameters, opts.sei.lpFile, opts.sei.lpDirectory});
    memset(&opts, 0, sizeof(opts));
}

class OptionsTest : public testing::Test {
protected:
    void SetUp() override { reset_opts(); }
};

/* Targets are names that the path search cannot find, so lpFile stays the name. */
struct option_case {
    std::vector<std::u16string> args;
    int nShow = SW_SHOWNORMAL;
    ULONG fMask = 0x500;
    DWORD creation_flags = 0x10;
    BOOL cp_inherit = FALSE;
    USHORT machine = 0;
    const WCHAR *directory = nullptr;
    const WCHAR *title = nullptr;
    const WCHAR *cls = nullptr;
    const WCHAR *file = u"cmd.exe";
    const WCHAR *parameters = u"";
};

TEST_F(OptionsTest, Table)
{
    const WCHAR *tgt = u"kivo-no-such-target";
    option_case cases[] = {
        /* defaults; only options or a title leave cmd.exe as the target */
        {.args = {}},
        {.args = {u"/min"}, .nShow = SW_SHOWMINIMIZED},
        {.args = {u"\"A title\""}, .title = u"A title"},
        /* title: anywhere before the target, once; a second one is the target */
        {.args = {u"/min", u"\"my \"title\"", tgt}, .nShow = SW_SHOWMINIMIZED, .title = u"my title", .file = tgt},
        {.args = {u"\"one\"", u"\"two\"", u"x"}, .title = u"one", .file = u"\"two\"", .parameters = u"x"},
        {.args = {u"\"\"", u"\"two\"", u"x"}, .title = u"", .file = u"\"two\"", .parameters = u"x"},
        /* the target ends the loop: later options belong to the child */
        {.args = {tgt, u"/min", u"/?", u"a b"}, .file = tgt, .parameters = u"/min /? \"a b\""},
        {.args = {u"", u"a", u"b c"}, .file = u"", .parameters = u"a \"b c\""},
        {.args = {u"-min"}, .file = u"-min"},
        /* --help and --version only as the first argument, and only so spelled */
        {.args = {u"/min", u"--help"}, .nShow = SW_SHOWMINIMIZED, .file = u"--help"},
        {.args = {u"\"t\"", u"--version"}, .title = u"t", .file = u"--version"},
        {.args = {u"--HELP", u"--help"}, .file = u"--HELP", .parameters = u"--help"},
        /* /d and /i are prefix matches, tested before the named options */
        {.args = {u"/d", u"C:\\work", tgt}, .directory = u"C:\\work", .file = tgt},
        {.args = {u"/dX:\\games", tgt}, .directory = u"X:\\games", .file = tgt},
        {.args = {u"/Documents", tgt}, .directory = u"ocuments", .file = tgt},
        {.args = {u"/D", u"/b", tgt}, .directory = u"/b", .file = tgt},
        {.args = {u"/d", u"a", u"/d", u"b", tgt}, .directory = u"b", .file = tgt},
        {.args = {u"/i", u"/install", u"/I", tgt}, .file = tgt},
        /* the named options, whole words, letter case ignored */
        {.args = {u"/b", tgt}, .creation_flags = 0, .file = tgt},
        {.args = {u"/max", tgt}, .nShow = SW_SHOWMAXIMIZED, .file = tgt},
        {.args = {u"/min", u"/max"}, .nShow = SW_SHOWMAXIMIZED},
        {.args = {u"/Min"}, .nShow = SW_SHOWMINIMIZED},
        {.args = {u"/low"}, .creation_flags = 0x50},
        {.args = {u"/normal"}, .creation_flags = 0x30},
        {.args = {u"/high"}, .creation_flags = 0x90},
        {.args = {u"/realtime"}, .creation_flags = 0x110},
        {.args = {u"/abovenormal"}, .creation_flags = 0x8010},
        {.args = {u"/belownormal"}, .creation_flags = 0x4010},
        {.args = {u"/separate"}, .creation_flags = 0x810},
        {.args = {u"/shared"}, .creation_flags = 0x1010},
        {.args = {u"/low", u"/high"}, .creation_flags = 0xd0},
        {.args = {u"/b", u"/LOW", u"/Shared"}, .creation_flags = 0x1040},
        {.args = {u"/w"}, .fMask = 0x540},
        {.args = {u"/W", tgt}, .fMask = 0x540, .file = tgt},
        {.args = {u"/WAIT", tgt}, .fMask = 0x540, .file = tgt},
        /* options with an argument */
        {.args = {u"/node", u"1", tgt}, .file = tgt},
        {.args = {u"/affinity", u"/min", tgt}, .file = tgt},
        {.args = {u"/machine", u"x86"}, .machine = 0x14c},
        {.args = {u"/machine", u"amd64"}, .machine = 0x8664},
        {.args = {u"/machine", u"arm"}, .machine = 0x1c4},
        {.args = {u"/machine", u"arm64"}, .machine = 0xaa64},
        {.args = {u"/MACHINE", u"ARM64", tgt}, .machine = 0xaa64, .file = tgt},
        {.args = {u"/machine", u"x86", u"/machine", u"amd64"}, .machine = 0x8664},
        {.args = {u"/ProgIDOpen", u"my.progid", u"kivo-doc", u"a"},
         .fMask = 0x501, .cls = u"my.progid", .file = u"kivo-doc", .parameters = u"a"},
        /* /exec: flags replaced wholesale, and the next argument is the target */
        {.args = {u"/b", u"/exec", tgt}, .fMask = 0x8440, .creation_flags = 0, .cp_inherit = TRUE, .file = tgt},
        {.args = {u"/low", u"/min", u"/w", u"/exec", tgt, u"x"},
         .nShow = SW_SHOWMINIMIZED, .fMask = 0x8440, .creation_flags = 0, .cp_inherit = TRUE, .file = tgt,
         .parameters = u"x"},
        {.args = {u"/exec", u"/min"}, .fMask = 0x8440, .creation_flags = 0, .cp_inherit = TRUE, .file = u"/min"},
        {.args = {u"/exec"}, .fMask = 0x8440, .creation_flags = 0, .cp_inherit = TRUE},
    };
    for (auto &c : cases) {
        reset_opts();
        parsed p(c.args);
        std::string what = shown(c.args);
        EXPECT_EQ(opts.sei.cbSize, sizeof(SHELLEXECUTEINFOW)) << what;
        EXPECT_EQ(narrow(opts.sei.lpVerb), "open") << what;
        EXPECT_EQ(opts.sei.nShow, c.nShow) << what;
        EXPECT_EQ(opts.sei.fMask, c.fMask) << what;
        EXPECT_EQ(opts.creation_flags, c.creation_flags) << what;
        EXPECT_EQ(opts.cp_inherit, c.cp_inherit) << what;
        EXPECT_EQ(opts.machine, c.machine) << what;
        EXPECT_EQ(narrow(opts.sei.lpDirectory), narrow(c.directory)) << what;
        EXPECT_EQ(narrow(opts.title), narrow(c.title)) << what;
        EXPECT_EQ(narrow(opts.sei.lpClass), narrow(c.cls)) << what;
        EXPECT_EQ(narrow(opts.sei.lpFile), narrow(c.file)) << what;
        EXPECT_EQ(narrow(opts.sei.lpParameters), narrow(c.parameters)) << what;
    }
}

/* Directory, class and target point into the argument vector, not at copies. */
TEST_F(OptionsTest, PointersIntoTheArguments)
{
    parsed p({u"/d", u"C:\\work", u"/progIDOpen", u"id", u"doc"});
    EXPECT_EQ(opts.sei.lpDirectory, p.argv[2]);
    EXPECT_EQ(opts.sei.lpClass, p.argv[4]);
}

TEST_F(OptionsTest, UnixPathIsTheTarget)
{
    char dir[] = "/tmp/start-options-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string doc = std::string(dir) + "/doc.txt";
    FILE *f = fopen(doc.c_str(), "w");
    ASSERT_TRUE(f);
    fclose(f);

    parsed p({u"/unix", std::u16string(doc.begin(), doc.end()), u"/min"});
    std::string file = narrow(opts.sei.lpFile);
    /* translated to its DOS name; the directory defaults to its parent */
    EXPECT_NE(file[0], '/') << file;
    EXPECT_EQ(file.substr(file.size() - 8), "\\doc.txt") << file;
    EXPECT_EQ(narrow(opts.sei.lpDirectory), file.substr(0, file.size() - 8));
    EXPECT_EQ(opts.sei.fMask, 0x100u);
    EXPECT_EQ(opts.sei.nShow, SW_SHOWNORMAL);
    EXPECT_EQ(narrow(opts.sei.lpParameters), "/min");

    unlink(doc.c_str());
    rmdir(dir);
}

/* A vector with no entries at all (a program run without even its own name). */
TEST_F(OptionsTest, EmptyArgumentVector)
{
    WCHAR *argv[] = {nullptr};
    parse_command_line(0, argv);
    EXPECT_EQ(narrow(opts.sei.lpFile), "cmd.exe");
    EXPECT_EQ(narrow(opts.sei.lpParameters), "");
}

/* The argument after the target when an option of start would take it (a
 * title whose quotes the shell took, say), without taking it; else none. */
TEST_F(OptionsTest, AnOptionAfterTheTargetIsKnown)
{
    struct {
        std::vector<std::u16string> args;
        int option; /* its index in argv; 0: none */
    } cases[] = {
        {{u"title", u"/b", u"x"}, 2},
        {{u"title", u"/WAIT"}, 2},
        {{u"/min", u"title", u"/D", u"x"}, 3}, /* a prefix option */
        {{u"title", u"/install"}, 2},          /* /i's prefix */
        {{u"title", u"/machine"}, 2},          /* an option with an argument, as the last */
        {{u"title", u"/bx"}, 0},               /* no option */
        {{u"title", u"/"}, 0},
        {{u"title", u"-b"}, 0},
        {{u"title"}, 0},
        {{u"/b"}, 0}, /* no target */
        {{u"/exec", u"/min", u"/b"}, 3},
    };
    for (auto &c : cases) {
        reset_opts();
        parsed p(c.args);
        EXPECT_EQ(option_after_target(), c.option ? p.argv[c.option] : nullptr) << shown(c.args);
    }
    /* a later parse with no target leaves none */
    reset_opts();
    parsed with({u"title", u"/b"});
    reset_opts();
    parsed without({u"/b"});
    EXPECT_EQ(option_after_target(), nullptr);
}

TEST(ParseTitle, EveryQuoteIsRemoved)
{
    struct {
        const WCHAR *arg, *expected;
    } cases[] = {
        {u"\"abc\"", u"abc"},       {u"\"a b", u"a b"},  {u"\"a\"b\"c\"", u"abc"},
        {u"\"\"", u""},             {u"\"", u""},        {u"\"\"\"\"x", u"x"},
        {u"\"t\u00e9\"", u"t\u00e9"},
    };
    for (auto &c : cases) {
        WCHAR *title = parse_title(c.arg);
        EXPECT_EQ(std::u16string(title), std::u16string(c.expected)) << narrow(c.arg);
        free(title);
    }
}

} // namespace
