/* What the real start gives for bad options and for /?: the help text on
 * standard output, exit code 1, and the diagnostic of the failure on stderr;
 * and for --help and --version, what every Unix command gives. */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "harness.h"
#include "help_text.h"
#include "pinned_help.h"

using namespace e2e;
using tables::help_text;

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

/* "<thread id, 4+ lowercase hex digits>:<rest>" */
bool is_debug_line(const std::string &line, const std::string &rest)
{
    size_t colon = line.find(':');
    if (colon == std::string::npos || colon < 4)
        return false;
    for (size_t k = 0; k < colon; k++)
        if (!isxdigit((unsigned char)line[k]) || isupper((unsigned char)line[k]))
            return false;
    return line.substr(colon + 1) == rest;
}

struct bad_input {
    std::vector<std::string> args;
    std::string diagnostic; /* after the thread id; empty: none */
    std::string hint = "";  /* a second line, after the thread id */
};

const bad_input bad_inputs[] = {
    /* the root directory is a Unix path too */
    {{"/"}, "err:start:parse_command_line Unknown option 'L\"/\"'",
     "err:start:parse_command_line L\"/\" is an existing Unix path: put /unix before it"},
    {{"/x"}, "err:start:parse_command_line Unknown option 'L\"/x\"'"},
    {{"/minimized"}, "err:start:parse_command_line Unknown option 'L\"/minimized\"'"},
    {{"/wai"}, "err:start:parse_command_line Unknown option 'L\"/wai\"'"},
    {{"/min", "/a\"b\\"}, "err:start:parse_command_line Unknown option 'L\"/a\\\"b\\\\\"'"},
    /* bytes that are not UTF-8 reach the option text as U+DC80..U+DCFF */
    {{"/\xff"}, "err:start:parse_command_line Unknown option 'L\"/\\dcff\"'"},
    {{"/a\xc3", "x"}, "err:start:parse_command_line Unknown option 'L\"/a\\dcc3\"'"},
    {{"/\xc3\xa9"}, "err:start:parse_command_line Unknown option 'L\"/\\00e9\"'"},
    {{"/d"}, "err:start:parse_command_line you must specify a directory path for the /d option"},
    {{"/b", "/D"}, "err:start:parse_command_line you must specify a directory path for the /d option"},
    {{"/machine"}, "err:start:is_option_with_arg missing argument for L\"/machine\""},
    {{"/node"}, "err:start:is_option_with_arg missing argument for L\"/node\""},
    {{"/affinity"}, "err:start:is_option_with_arg missing argument for L\"/affinity\""},
    {{"/unix"}, "err:start:is_option_with_arg missing argument for L\"/unix\""},
    /* the name as the launcher spells it, not as typed */
    {{"/PROGIDOPEN"}, "err:start:is_option_with_arg missing argument for L\"/progIDOpen\""},
    /* after the help text: the names of /machine, and the one a Linux user means */
    {{"/machine", "x64"}, "err:start:parse_command_line L\"x64\" is no name of /machine: start calls that machine "
                          "amd64 (its names are x86, amd64, arm and arm64)"},
    {{"/machine", "x86_64", "prog"}, "err:start:parse_command_line L\"x86_64\" is no name of /machine: start calls "
                                     "that machine amd64 (its names are x86, amd64, arm and arm64)"},
    {{"/progIDOpen", "id"}, ""},
    {{"/?"}, ""},
    {{"/min", "/?", "prog"}, ""},
};

TEST(OptionsE2E, BadInputGetsHelpAndExitCode1)
{
    for (auto &c : bad_inputs) {
        std::string what;
        for (auto &a : c.args)
            what += "[" + a + "]";
        run_options o;
        o.unset_env = {"KIVODEBUG"};
        run_result r = run_start(c.args, o);
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, help_text()) << what;
        std::vector<std::string> err = lines_of(r.err);
        if (c.diagnostic.empty()) {
            EXPECT_EQ(r.err, "") << what;
        } else {
            ASSERT_EQ(err.size(), c.hint.empty() ? 1u : 2u) << what << "\n" << r.err;
            EXPECT_TRUE(is_debug_line(err[0], c.diagnostic)) << what << "\n" << err[0];
            if (!c.hint.empty()) {
                EXPECT_TRUE(is_debug_line(err[1], c.hint)) << what << "\n" << err[1];
            }
            EXPECT_EQ(r.err.back(), '\n') << what;
        }
    }
}

/* The diagnostics are extra: switched off, the user sees the same. */
TEST(OptionsE2E, DiagnosticsOffChangeNothingElse)
{
    for (const char *switches : {"-all", "err-start"}) {
        for (auto &c : bad_inputs) {
            run_options o;
            o.set_env = {std::string("KIVODEBUG=") + switches};
            run_result r = run_start(c.args, o);
            EXPECT_EQ(r.status, 1) << switches << " " << c.args[0];
            EXPECT_EQ(r.out, help_text()) << switches << " " << c.args[0];
            EXPECT_TRUE(debug_lines(r.err, ":start:").empty()) << switches << "\n" << r.err;
            if (std::string(switches) == "-all") {
                EXPECT_EQ(r.err, "") << c.args[0];
            }
        }
    }
}

/* What a shell's ~, $PWD and tab completion give is an unknown option without
 * /unix: when it names a file or directory, one more line says what to type;
 * when it names none but reads as a path (another slash, a dot), the line says
 * where a Unix path goes. Nothing else changes: the help, exit code 1, and no
 * line with err off. */
TEST(OptionsE2E, AUnixPathWithoutUnixGetsAHint)
{
    temp_dir dir;
    write_file(dir / "notes.txt", "notes\n");
    ASSERT_EQ(mkdir((dir / "sub dir").c_str(), 0755), 0);
    const std::string exists = "\" is an existing Unix path: put /unix before it";
    const std::string missing = "\" is taken for an option: a Unix path goes after /unix (and this one names no file)";
    struct {
        std::string arg;
        std::string hint; /* after the argument as rendered; "": no second line */
    } cases[] = {
        {dir.path, exists}, {dir / "notes.txt", exists}, {dir / "sub dir/", exists},
        {dir / "missing", missing}, {dir / "notes.txt/x", missing}, {"/kivo-missing.txt", missing},
        {"/kivo-no-such-option", ""},
    };
    for (auto &c : cases) {
        for (bool err_on : {true, false}) {
            run_options o;
            if (err_on)
                o.unset_env = {"KIVODEBUG"};
            else
                o.set_env = {"KIVODEBUG=err-start"};
            run_result r = run_start({c.arg, "x"}, o);
            EXPECT_EQ(r.status, 1) << c.arg;
            EXPECT_EQ(r.out, help_text()) << c.arg;
            std::vector<std::string> err = lines_of(r.err);
            if (!err_on) {
                EXPECT_EQ(r.err, "") << c.arg;
                continue;
            }
            ASSERT_EQ(err.size(), c.hint.empty() ? 1u : 2u) << c.arg << "\n" << r.err;
            EXPECT_TRUE(is_debug_line(err[0], "err:start:parse_command_line Unknown option 'L\"" + c.arg + "\"'"))
                << err[0];
            if (!c.hint.empty()) {
                EXPECT_TRUE(is_debug_line(err[1], "err:start:parse_command_line L\"" + c.arg + c.hint)) << err[1];
            }
        }
    }
}

/* --help and --version as the first argument, as every Unix command takes
 * them; anywhere else, or in another letter case, they are a target like any
 * other name, and /? keeps its exit code 1. */
TEST(OptionsE2E, HelpAndVersionAsTheFirstArgument)
{
    const std::string version = tables::pinned_version;
    const std::string not_found = start_failure("File not found.");
    const std::string not_first = " is no program or document: --help and --version are options only as the first "
                                  "argument (start --help); the options of start begin with /";
    const std::string other_case = " is no option: --help and --version are spelled in lower case, as the first "
                                   "argument (start --help); the options of start begin with /";
    struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string hint; /* a target taken for a Unix option: the hint, after the target */
    } cases[] = {
        {{"--help"}, 0, help_text() + tables::unix_help_lines, ""},
        {{"--help", "/x", "--version"}, 0, help_text() + tables::unix_help_lines, ""},
        {{"--version"}, 0, version, ""},
        {{"--version", "--help"}, 0, version, ""},
        {{"/?"}, 1, help_text(), ""},
        {{"/b", "--help"}, 1, not_found, "L\"--help\"" + not_first},
        {{"\"title\"", "--version"}, 1, not_found, "L\"--version\"" + not_first},
        {{"--HELP"}, 1, not_found, "L\"--HELP\"" + other_case},
        {{"--Version"}, 1, not_found, "L\"--Version\"" + other_case},
        {{"-help"}, 1, not_found, "L\"-help\" is no option: the options of start begin with /, and start --help lists them"},
    };
    for (auto &c : cases) {
        run_options o;
        o.unset_env = {"KIVODEBUG"};
        run_result r = run_start(c.args, o);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        if (c.hint.empty()) {
            EXPECT_EQ(r.err, "") << c.args[0];
        } else {
            EXPECT_TRUE(is_debug_line(r.err.substr(0, r.err.size() - 1), "err:start:parse_command_line " + c.hint))
                << r.err;
        }
    }
}

TEST(OptionsE2E, HelpTextToAFile)
{
    temp_dir dir;
    std::string file = dir / "help.txt";
    run_result r = run("/bin/sh", {"-c", "exec \"$0\" /? > \"$1\"", start_exe(), file});
    EXPECT_EQ(r.status, 1);
    std::string text = read_file(file);
    EXPECT_EQ(text, help_text());
    EXPECT_EQ(text.find('\0'), std::string::npos);
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), ".\n");
}

TEST(OptionsE2E, HelpTextToATerminal)
{
    run_options o;
    o.stdout_to_tty = true;
    run_result r = run_start({"/?"}, o);
    EXPECT_EQ(r.status, 1);
    /* the terminal turns each line end into CR LF */
    std::string text;
    for (size_t k = 0; k < r.out.size(); k++)
        if (!(r.out[k] == '\r' && k + 1 < r.out.size() && r.out[k + 1] == '\n'))
            text += r.out[k];
    EXPECT_EQ(text, help_text());
}

TEST(OptionsE2E, IgnoredOptionsAreTraced)
{
    struct {
        std::vector<std::string> args;
        const char *switches; /* NULL: not set */
        std::vector<std::string> expected;
    } cases[] = {
        {{"/i", "/?"}, NULL, {}},
        {{"/i", "/?"}, "trace+start", {"trace:start:parse_command_line /i is ignored"}},
        /* /node and /affinity are passed by, and read where the program starts (traced there too) */
        {{"/Install", "/node", "0", "/affinity", "3", "/?"},
         "trace+start",
         {"trace:start:parse_command_line /i is ignored",
          "trace:start:parse_command_line /node is kept for the start, which applies it",
          "trace:start:parse_command_line /affinity is kept for the start, which applies it"}},
        {{"/i", "/?"}, "trace+start,-start", {}},
    };
    for (auto &c : cases) {
        run_options o;
        if (c.switches)
            o.set_env = {std::string("KIVODEBUG=") + c.switches};
        else
            o.unset_env = {"KIVODEBUG"};
        run_result r = run_start(c.args, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, help_text());
        std::vector<std::string> got = debug_lines(r.err, ":start:");
        ASSERT_EQ(got.size(), c.expected.size()) << r.err;
        for (size_t k = 0; k < got.size(); k++)
            EXPECT_TRUE(is_debug_line(got[k], c.expected[k])) << got[k];
    }
}

} // namespace
