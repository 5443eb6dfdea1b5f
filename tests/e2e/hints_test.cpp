/* The first mistakes of a Linux user, as start answers them: the failure's own
 * text on standard output as ever, and after it one err line on the channel
 * start that names what went wrong and what to do. With err off on start the
 * line goes and nothing else changes. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace e2e;

namespace {

/* A string as debugstr_w renders it between its quotes. */
std::string rendered(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    return out;
}

/* The text after the thread id of each line. */
std::vector<std::string> after_ids(const std::string &err)
{
    std::vector<std::string> lines;
    for (size_t start = 0; start < err.size();) {
        size_t end = err.find('\n', start);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(start, end - start);
        size_t colon = line.find(':');
        lines.push_back(colon == std::string::npos ? line : line.substr(colon + 1));
        start = end + 1;
    }
    return lines;
}

const char unix_failure[] = "Could not translate the specified Unix filename to a DOS filename.";

struct hint_case {
    std::string what;
    std::vector<std::string> args;
    std::vector<std::string> env; /* over PATHEXT=.COM;.EXE and PATH=/usr/bin:/bin */
    std::string out;              /* the failure's text, exactly */
    std::string hint;             /* the one line on stderr, after the thread id */
};

class Hints : public ::testing::Test {
protected:
    temp_dir dir;
    std::string sub = dir / "sub";

    void SetUp() override { ASSERT_EQ(mkdir(sub.c_str(), 0755), 0); }

    void check(const hint_case &c)
    {
        SCOPED_TRACE(c.what);
        for (bool err_on : {true, false}) {
            run_options o;
            o.cwd = dir.path;
            o.set_env = c.env;
            for (std::string given : {"PATHEXT=.COM;.EXE", "PATH=/usr/bin:/bin"}) {
                bool overridden = false;
                for (auto &e : c.env)
                    overridden |= e.substr(0, e.find('=')) == given.substr(0, given.find('='));
                if (!overridden)
                    o.set_env.push_back(given);
            }
            if (err_on)
                o.unset_env = {"KIVODEBUG", "NoDefaultCurrentDirectoryInExePath"};
            else
                o.set_env.push_back("KIVODEBUG=err-start");
            run_result r = run_start(c.args, o);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.out);
            if (err_on)
                EXPECT_EQ(after_ids(r.err), std::vector<std::string>{c.hint}) << r.err;
            else
                EXPECT_EQ(r.err, "");
        }
    }
};

TEST_F(Hints, AFailedStartSaysWhatWasLookedForAndWhatToType)
{
    const std::string not_found = start_failure("File not found.");
    const std::string bad_directory = start_failure("The directory name is invalid.");
    const std::string nowhere = "err:start:search_path L\"kivo-nothing\" is no program or document: looked for ";
    const std::string extensions = ", also with the extensions of PATHEXT L\".COM;.EXE\", then as a document";
    const std::string dash = "\" is no option: the options of start begin with /, and start --help lists them";
    const std::string probe = dos_name(probe_exe());
    const hint_case cases[] = {
        {"a bare name", {"kivo-nothing"}, {}, not_found,
         nowhere + "in the current directory and along PATH" + extensions},
        {"a bare name, the current directory opted out", {"kivo-nothing"}, {"NoDefaultCurrentDirectoryInExePath=1"},
         not_found,
         nowhere + "along PATH (not in the current directory: NoDefaultCurrentDirectoryInExePath is set)" + extensions},
        {"a bare name, PATH empty", {"kivo-nothing"}, {"PATH="}, not_found,
         nowhere + "in the current directory (PATH is empty)" + extensions},
        {"a name with a path", {"sub\\kivo-nothing"}, {}, not_found,
         "err:start:search_path L\"sub\\\\kivo-nothing\" is no program or document: looked for in L\"" +
             rendered(dos_name(sub) + "\\") + "\"" + extensions},
        {"-h", {"-h"}, {}, not_found, "err:start:parse_command_line L\"-h" + dash},
        {"-v", {"/b", "-v"}, {}, not_found, "err:start:parse_command_line L\"-v" + dash},
        {"--hlep", {"--hlep"}, {}, not_found, "err:start:parse_command_line L\"--hlep" + dash},
        {"a Windows name the shell took the backslashes from", {"C:Windowsnotepad.exe"}, {}, not_found,
         "err:start:search_path L\"C:Windowsnotepad.exe\" has no backslash: quote Windows names at a Unix shell, "
         "as in 'C:\\Windows\\notepad.exe'"},
        {"an existing Unix path taken by /d", {"/dev/null", "/b", "/wait", probe}, {}, bad_directory,
         "err:start:parse_command_line L\"/dev/null\" is an existing Unix path: put /unix before it"},
        {"a missing Unix path taken by /d", {"/dev/kivo-missing", "/b", "/wait", probe}, {}, bad_directory,
         "err:start:parse_command_line L\"/dev/kivo-missing\" is taken for /d: a Unix path goes after /unix "
         "(and this one names no file)"},
        {"a missing Unix path taken by /i, then a name found nowhere", {"/install.log", "kivo-nothing"}, {},
         not_found,
         "err:start:parse_command_line L\"/install.log\" is taken for /i: a Unix path goes after /unix "
         "(and this one names no file)"},
        {"/unix on a missing file", {"/b", "/wait", "/unix", dir / "missing"}, {}, unix_failure,
         "err:start:get_dos_filename L\"" + dir / "missing" + "\" cannot be opened: no such file or directory"},
        {"/unix in a missing directory", {"/unix", dir / "none/x"}, {}, unix_failure,
         "err:start:get_dos_filename L\"" + dir / "none/x" + "\" cannot be opened: no such file or directory"},
    };
    for (auto &c : cases)
        check(c);
}

/* A target that names a file is no mistake, whatever it begins with. */
TEST_F(Hints, ARealFileNamedLikeAnOptionStarts)
{
    write_file(dir / "-dash.txt", "#!/bin/sh\nexit 7\n", 0755);
    run_options o;
    o.cwd = dir.path;
    o.unset_env = {"KIVODEBUG"};
    run_result r = run_start({"/b", "/wait", "-dash.txt"}, o);
    EXPECT_EQ(r.status, 7) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

/* A file the user may not reach, and a descriptor limit that leaves none for
 * the file: the cause, where the failure's own text says nothing of it. */
TEST_F(Hints, AUnixNameThatCannotBeOpenedSaysWhy)
{
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0700), 0);
    write_file(dir / "locked/program", "#!/bin/sh\n", 0755);
    chmod(dir.path.c_str(), 0755);
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run start as another user (setpriv)";
    }
    run_options o;
    o.unset_env = {"KIVODEBUG"};
    o.uid = 65534;
    run_result r = run_start({"/b", "/wait", "/unix", dir / "locked/program"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, unix_failure);
    EXPECT_EQ(after_ids(r.err), std::vector<std::string>{"err:start:get_dos_filename L\"" + dir / "locked/program" +
                                                         "\" cannot be opened: permission denied"});
}

TEST_F(Hints, TooManyOpenFilesIsSaid)
{
    /* A start with a dynamic loader (the sanitizer build, start.exe's runner) needs a
     * descriptor of its own before it runs at all. */
    if (run("/bin/sh", {"-c", "ulimit -n 3 && exec \"$0\" --version", start_exe()}).status != 0) {
        GTEST_SKIP() << "this start cannot be loaded under ulimit -n 3 (its dynamic loader opens libraries)";
    }
    run_result r = run("/bin/sh", {"-c", "ulimit -n 3 && exec \"$0\" /b /wait /unix /bin/true", start_exe()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, unix_failure);
    EXPECT_EQ(after_ids(r.err), std::vector<std::string>{"err:start:get_dos_filename L\"/bin/true\" cannot be "
                                                         "opened: too many open files (see ulimit -n)"});
}

/* On a console the Unix-name failure ends its line, so that neither the hint
 * nor the next prompt is glued to it; to a file or a pipe it stays the
 * table's text (above). */
TEST_F(Hints, TheUnixNameFailureEndsItsLineOnATerminal)
{
    run_options o;
    o.stdout_to_tty = true;
    o.set_env = {"KIVODEBUG=err-start"};
    run_result r = run_start({"/unix", dir / "missing"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string(unix_failure) + "\r\n");
}

/* Names of Unix programs in another letter case, as every other name of the
 * command is taken: the exact name first along the whole of PATH, then any case. */
TEST_F(Hints, AProgramOnPathIsFoundInAnyLetterCase)
{
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir / "b").c_str(), 0755), 0);
    write_file(dir / "a/Tool", "#!/bin/sh\nexit 11\n", 0755);
    write_file(dir / "b/tool", "#!/bin/sh\nexit 12\n", 0755);
    struct {
        std::vector<std::string> args;
        std::string path;
        int status;
    } cases[] = {
        {{"/b", "/wait", "SH", "-c", "exit 2"}, "/usr/bin:/bin", 2},
        {{"/b", "/wait", "sH", "-c", "exit 3"}, "/usr/bin:/bin", 3},
        {{"/b", "/wait", "sh", "-c", "exit 4"}, "/usr/bin:/bin", 4},
        {{"/b", "/wait", "tool"}, dir / "a:" + dir / "b", 12},
        {{"/b", "/wait", "TOOL"}, dir / "a:" + dir / "b", 11},
        {{"/b", "/wait", "tOOL"}, dir / "b:" + dir / "a", 12},
    };
    for (auto &c : cases) {
        run_options o;
        o.cwd = sub;
        o.set_env = {"PATH=" + c.path};
        o.unset_env = {"KIVODEBUG"};
        run_result r = run_start(c.args, o);
        EXPECT_EQ(r.status, c.status) << c.args[2] << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, "") << c.args[2];
    }
}

/* Letter case beyond Latin and Cyrillic, as Unicode folds it: each name typed
 * finds the one file of the table, and a name with the Kelvin sign is found by
 * an ASCII one (and the other way round). */
TEST_F(Hints, NamesFoldAsTheUnicodeDataFoldsThem)
{
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0755), 0);
    write_file(dir / "a/\xc9\x93tool", "#!/bin/sh\nexit 21\n", 0755);             /* ɓtool */
    write_file(dir / "a/\xc7\x86prog", "#!/bin/sh\nexit 22\n", 0755);             /* ǆprog */
    write_file(dir / "a/\xe2\xb4\x80prog", "#!/bin/sh\nexit 23\n", 0755);         /* Georgian ⴀprog */
    write_file(dir / "a/\xe2\x84\xaa" "elvin-tool", "#!/bin/sh\nexit 24\n", 0755); /* Kelvin sign */
    write_file(dir / "a/kilo", "#!/bin/sh\nexit 25\n", 0755);
    struct {
        const char *typed;
        int status;
    } cases[] = {
        {"\xc6\x81TOOL", 21},          /* ƁTOOL */
        {"\xc7\x84PROG", 22},          /* ǄPROG */
        {"\xc7\x85PROG", 22},          /* ǅPROG */
        {"\xe1\x82\xa0PROG", 23},      /* Georgian ႠPROG */
        {"KELVIN-TOOL", 24},
        {"kelvin-tool", 24},
        {"\xe2\x84\xaa" "ILO", 25},    /* KILO with the Kelvin sign */
        {"\xc3\x89TOOL", 1},           /* ÉTOOL folds to no name here */
    };
    for (auto &c : cases) {
        run_options o;
        o.cwd = sub;
        o.set_env = {"PATH=" + dir / "a"};
        o.unset_env = {"KIVODEBUG"};
        run_result r = run_start({"/b", "/wait", c.typed}, o);
        if (c.status == 1) {
            EXPECT_EQ(r.status, 1) << c.typed;
            EXPECT_EQ(r.out, start_failure("File not found.")) << c.typed;
        } else {
            EXPECT_EQ(r.status, c.status) << c.typed << "\n" << r.out << r.err;
            EXPECT_EQ(r.err, "") << c.typed;
        }
    }
}

/* The DOS name that /unix hands on, and its directory, as CreateProcessW
 * receives them: the final name without the \\?\ that leads it. */
TEST_F(Hints, UnixStartHandsOnTheDosNameAndItsDirectory)
{
    std::string program = sub + "/program";
    write_file(program, "#!/bin/sh\nexit 5\n", 0755);
    run_options o;
    o.set_env = {"KIVODEBUG=trace+process"};
    run_result r = run_start({"/b", "/wait", "/unix", program}, o);
    EXPECT_EQ(r.status, 5);
    const std::string app = rendered(dos_name(program));
    const std::string call = "trace:process:CreateProcessW (L\"" + app + "\", L\"\\\"" + app + "\\\" \", ";
    const std::string directory = ", L\"" + rendered(dos_name(sub)) + "\", ";
    bool seen = false;
    for (auto &line : after_ids(r.err))
        if (line.rfind("trace:process:CreateProcessW (", 0) == 0) {
            seen = true;
            EXPECT_EQ(line.rfind(call, 0), 0u) << line;
            EXPECT_NE(line.find(directory), std::string::npos) << line;
        }
    EXPECT_TRUE(seen) << r.err;
}

} // namespace
