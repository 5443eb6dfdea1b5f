/* The first mistakes of a Linux user, as start answers them: the failure's own
 * text on standard output as ever, and after it one err line on the channel
 * start that names what went wrong and what to do. With err off on start the
 * line goes and nothing else changes. */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "help_text.h"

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

/* An ASCII name as a hint shows it: its rendering between L" and ", cut
 * where the hint's 300 bytes end, and then "...". */
std::string shown(const std::string &s)
{
    std::string out = "L\"";
    for (char c : s) {
        std::string piece = c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
        if (out.size() + piece.size() > 300)
            return out + "\"...";
        out += piece;
    }
    return out + "\"";
}

/* A word as a Unix shell reads it back: in single quotes unless it is plain. */
std::string shell_quoted(const std::string &s)
{
    bool plain = !s.empty();
    std::string quoted = "'";
    for (char c : s) {
        plain = plain && (isalnum((unsigned char)c) || std::string("+,-./:@_").find(c) != std::string::npos);
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return plain ? s : quoted + "'";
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

/* The failures that printed the Windows text alone: each now has its line. */
TEST_F(Hints, EveryFailureSaysWhatAndWhy)
{
    const std::string not_found = start_failure("File not found.");
    const std::string bad_directory = start_failure("The directory name is invalid.");
    const std::string probe = dos_name(probe_exe());
    const std::string file = dir / "file";
    write_file(file, "not a directory\n");
    const std::string prefix = dir / "prefix", spaced = dir / "my prefix";
    const std::string machine = "err:start:parse_command_line L\"";
    const std::string alias = "\" is no name of /machine: start calls that machine ";
    const std::string names = " (its names are x86, amd64, arm and arm64)";
    const std::string link = [](const std::string &where, char letter) {
        std::string l(1, letter);
        return " is on drive " + std::string(1, (char)toupper(letter)) + ":, which is not mapped: drive " +
               std::string(1, (char)toupper(letter)) + ": is the symbolic link " + where + "/dosdevices/" + l +
               ": to its folder, made with mkdir -p " + where + "/dosdevices && ln -s FOLDER " + where +
               "/dosdevices/" + l + ":";
    }(shell_quoted(prefix), 'c');
    const std::string title = "\" is no program or document, and L\"/b\" after it is an option: a title keeps its "
                              "quotes at a Unix shell in single quotes, as in ";
    const std::string looked = " is no program or document: looked for in the current directory and along PATH, also "
                               "with the extensions of PATHEXT L\".COM;.EXE\", then as a document";
    const std::string a260(260, 'a'), b300(300, 'b');
    std::string deep = "sub";
    while (deep.size() < 9000)
        deep += "\\x";
    const hint_case cases[] = {
        /* the working directory, on either route */
        {"/d a directory that does not exist", {"/d", dir / "missing", "/b", "/wait", probe}, {}, bad_directory,
         "err:start:create_process_directly the working directory L\"" + dir / "missing" +
             "\" cannot be entered: no such file or directory"},
        {"/d a file", {"/d", file, "/b", "/wait", probe}, {}, bad_directory,
         "err:start:create_process_directly the working directory L\"" + file + "\" cannot be entered: not a directory"},
        {"/d a directory that does not exist, for a name found nowhere", {"/d", dir / "missing", "kivo-nothing"}, {},
         bad_directory,
         "err:start:shell_execute_with_retry the working directory L\"" + dir / "missing" +
             "\" cannot be entered: no such file or directory"},
        {"/d with its directory joined, which no hint of the prefix rule speaks for", {"/dkivo-missing", "/b", "/wait", probe},
         {}, bad_directory,
         "err:start:create_process_directly the working directory L\"kivo-missing\" cannot be entered: no such file or "
         "directory"},
        {"/d on a drive that is not mapped", {"/d", "C:\\work", "/b", "/wait", probe}, {"KIVOPREFIX=" + prefix},
         bad_directory, "err:start:create_process_directly L\"C:\\\\work\"" + link},
        /* /machine: the help text, then the names */
        {"/machine x86_64", {"/machine", "x86_64", probe}, {}, tables::help_text(), machine + "x86_64" + alias + "amd64" + names},
        {"/machine X64", {"/machine", "X64", probe}, {}, tables::help_text(), machine + "X64" + alias + "amd64" + names},
        {"/machine aarch64", {"/b", "/machine", "aarch64"}, {}, tables::help_text(), machine + "aarch64" + alias + "arm64" + names},
        {"/machine i686", {"/machine", "i686"}, {}, tables::help_text(), machine + "i686" + alias + "x86" + names},
        {"/machine armv7l", {"/machine", "armv7l"}, {}, tables::help_text(), machine + "armv7l" + alias + "arm" + names},
        {"/machine sparc", {"/machine", "sparc"}, {}, tables::help_text(),
         machine + "sparc\" is no name of /machine: its names are x86, amd64, arm and arm64 (x86_64 is amd64, aarch64 "
                   "is arm64)"},
        /* names the search does not look for */
        {"a bare name of 260 characters", {a260}, {}, not_found,
         "err:start:search_path " + shown(a260) + " is too long to be looked for: a file name has at most 259 "
                                                  "characters, and this one has 260"},
        {"a path whose last name has 300 characters", {"sub\\" + b300}, {}, not_found,
         "err:start:search_path " + shown("sub\\" + b300) + " is too long to be looked for: a file name has at most "
                                                           "259 characters, and the last one of this path has 300"},
        {"a path of 9000 characters", {deep}, {}, not_found,
         "err:start:search_path " + shown(deep) +
             " is too long to be looked for: a path has at most 8191 characters, and this one has " +
             std::to_string(dos_name(dir.path).size() + 1 + deep.size())},
        /* a drive that is not mapped, and how to map it */
        {"a Windows name on drive C:", {"C:\\Windows\\notepad.exe"}, {"KIVOPREFIX=" + prefix}, not_found,
         "err:start:search_path L\"C:\\\\Windows\\\\notepad.exe\"" + link},
        {"a Windows name on drive C:, no KIVOPREFIX", {"c:\\x.txt"}, {"KIVOPREFIX=", "HOME=" + dir.path}, not_found,
         "err:start:search_path L\"c:\\\\x.txt\" is on drive C:, which is not mapped: drive C: is the symbolic link "
         "~/.kivo/dosdevices/c: to its folder, made with mkdir -p ~/.kivo/dosdevices && ln -s FOLDER "
         "~/.kivo/dosdevices/c:"},
        {"a Windows name on drive D:, a prefix with a space", {"D:\\x"}, {"KIVOPREFIX=" + spaced}, not_found,
         "err:start:search_path L\"D:\\\\x\" is on drive D:, which is not mapped: drive D: is the symbolic link '" +
             spaced + "'/dosdevices/d: to its folder, made with mkdir -p '" + spaced +
             "'/dosdevices && ln -s FOLDER '" + spaced + "'/dosdevices/d:"},
        /* a title whose quotes the shell took */
        {"\"\" typed without single quotes", {"", "/b", "/wait", "/unix", "/bin/echo", "hi"}, {}, not_found,
         "err:start:parse_command_line L\"\" is no program or document: a Unix shell takes the quotes of an empty title "
         "away, unless they are in single quotes, as in '\"\"'"},
        {"\"title\" typed without single quotes", {"title", "/b", "/wait", "/unix", "/bin/echo", "hi"}, {}, not_found,
         "err:start:parse_command_line L\"title" + title + "'\"title\"'"},
        {"a title with a space and a quote", {"it's mine", "/b"}, {}, not_found,
         "err:start:parse_command_line L\"it's mine" + title + "'\"it'\\''s mine\"'"},
        {"a name found nowhere before an argument that is no option", {"kivo-nothing", "/bx"}, {}, not_found,
         "err:start:search_path L\"kivo-nothing\"" + looked},
        /* --help and --version after another argument */
        {"/b --help", {"/b", "--help"}, {}, not_found,
         "err:start:parse_command_line L\"--help\" is no program or document: --help and --version are options only "
         "as the first argument (start --help); the options of start begin with /"},
        {"/b --HELP", {"/b", "--HELP"}, {}, not_found,
         "err:start:parse_command_line L\"--HELP\" is no option: --help and --version are spelled in lower case, as "
         "the first argument (start --help); the options of start begin with /"},
        /* names as typed: UTF-8 under a UTF-8 locale, and what no terminal should be sent escaped */
        {"a name in UTF-8", {"r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80.pdf"}, {"LC_ALL=C.UTF-8"}, not_found,
         "err:start:search_path L\"r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80.pdf\"" + looked},
        {"escapes under a UTF-8 locale", {"r\xc3\xa9\x1b\xe2\x80\xae\xff"}, {"LC_ALL=C.UTF-8"}, not_found,
         "err:start:search_path L\"r\xc3\xa9\\001b\\202e\\xff\"" + looked},
        {"escapes under another locale", {"r\xc3\xa9\x1b\xe2\x80\xae\xff"}, {"LC_ALL=C"}, not_found,
         "err:start:search_path L\"r\\00e9\\001b\\202e\\xff\"" + looked},
    };
    for (auto &c : cases)
        check(c);
}

/* A file that the user may not read or execute, or a directory not enter:
 * the permission, where the Windows text speaks of an association. As
 * another user, with cat and the kernel's own exec as the measure. */
TEST_F(Hints, WhatTheUserMayNotReachIsSaid)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run start as another user (setpriv)";
    const int user = 65534;
    chmod(dir.path.c_str(), 0755);
    chmod(sub.c_str(), 0755);
    write_file(dir / "private", "#!/bin/sh\nexit 3\n", 0700);
    write_file(dir / "closed.txt", "text\n", 0000);
    write_file(dir / "copy", read_file(probe_exe()), 0644);
    ASSERT_EQ(mkdir((dir / "locked").c_str(), 0700), 0);
    write_file(dir / "locked/inside.txt", "text\n", 0644);

    /* what the system itself says to that user */
    run_options as_user;
    as_user.uid = user;
    for (const char *name : {"private", "closed.txt"}) {
        run_result cat = run("/bin/cat", {dir / name}, as_user);
        ASSERT_NE(cat.status, 0) << name;
        ASSERT_NE(cat.err.find("Permission denied"), std::string::npos) << cat.err;
    }
    run_result exec = run("/bin/sh", {"-c", "exec \"$0\"", dir / "copy"}, as_user);
    ASSERT_EQ(exec.status, 126) << exec.err;

    const std::string no_association =
        start_failure("No application is associated with the specified file for this operation.");
    struct {
        std::vector<std::string> args;
        std::string out;
        std::string hint;
    } cases[] = {
        {{"/b", "/wait", "private"}, no_association,
         "err:start:shell_execute_with_retry L\"private\" cannot be read: permission denied"},
        {{"/b", "/wait", "/unix", dir / "private"}, no_association,
         "err:start:shell_execute_with_retry L\"" + dir / "private" + "\" cannot be read: permission denied"},
        {{"/b", "/wait", "closed.txt"}, no_association,
         "err:start:shell_execute_with_retry L\"" + rendered(dos_name(dir / "closed.txt")) +
             "\" cannot be read: permission denied"},
        {{"/b", "/wait", "copy"}, start_failure("Access denied."),
         "err:start:create_process_directly L\"copy\" cannot be executed: permission denied"},
        {{"/b", "/wait", "locked\\inside.txt"}, start_failure("File not found."),
         "err:start:shell_execute_with_retry L\"locked\\\\inside.txt\" cannot be reached: permission denied"},
        {{"/d", dir / "locked", "/b", "/wait", dos_name(probe_exe())}, start_failure("The directory name is invalid."),
         "err:start:create_process_directly the working directory L\"" + dir / "locked" +
             "\" cannot be entered: permission denied"},
    };
    for (auto &c : cases) {
        run_options o;
        o.cwd = dir.path;
        o.uid = user;
        o.unset_env = {"KIVODEBUG"};
        o.set_env = {"XDG_DATA_HOME=" + dir / "none", "XDG_DATA_DIRS=" + dir / "none", "XDG_CONFIG_HOME=" + dir / "none"};
        run_result r = run_start(c.args, o);
        EXPECT_EQ(r.status, 1) << c.args.back();
        EXPECT_EQ(r.out, c.out) << c.args.back();
        EXPECT_EQ(after_ids(r.err), std::vector<std::string>{c.hint}) << r.err;
    }
}

/* --help and --version whose text is lost (a full device, or no stdout at all): exit code 1 and the
 * cause, as coreutils gives it, where they would have claimed success. A program started there goes
 * without a stdout too, as a real exec of it would. */
TEST_F(Hints, HelpThatCannotBeWrittenFails)
{
    char *bin = realpath("/bin", nullptr); /* the name start gives the program, its directory's own */
    const std::string cat_path = std::string(bin ? bin : "/bin") + "/cat";
    free(bin);
    for (const char *stdout_path : {"/dev/full", "-"}) {
        run_options lost;
        lost.stdout_path = stdout_path;
        lost.unset_env = {"KIVODEBUG"};
        run_result cat = run(cat_path, {"--help"}, lost);
        ASSERT_EQ(cat.err.rfind(cat_path + ": write error: ", 0), 0u) << cat.err;
        const std::string cause = cat.err.substr(cat_path.size() + 2, cat.err.size() - cat_path.size() - 3);
        for (auto [option, function] : {std::pair{"--help", "print_help"}, std::pair{"--version", "print_version"}}) {
            run_result r = run_start({option}, lost);
            EXPECT_EQ(r.status, 1) << option << " to " << stdout_path;
            EXPECT_EQ(after_ids(r.err), std::vector<std::string>{std::string("err:start:") + function + " " + cause})
                << r.err;
            run_options quiet = lost;
            quiet.unset_env.clear();
            quiet.set_env = {"KIVODEBUG=err-start"};
            r = run_start({option}, quiet);
            EXPECT_EQ(r.status, 1) << option;
            EXPECT_EQ(r.err, "") << option;
        }
        run_result child = run_start({"/b", "/wait", "/unix", cat_path, "--help"}, lost);
        EXPECT_EQ(child.status, cat.status) << stdout_path;
        EXPECT_EQ(child.err, cat.err) << stdout_path;
    }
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
