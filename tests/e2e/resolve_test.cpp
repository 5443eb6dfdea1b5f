/* How the real start finds its target: the search through the current
 * directory, PATH and PATHEXT, and the translation of /unix names. Each scene
 * has a drive C: of its own (a private KIVOPREFIX), its own PATH and PATHEXT,
 * and a private desktop; the relay trace shows the probes, and the probe child,
 * copied under the names being looked for, shows what was started. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

using namespace e2e;

namespace {

const char unix_fail_text[] = "Could not translate the specified Unix filename to a DOS filename.";

void make_dirs(const std::string &path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

/* A temporary world: <root>/c is drive C:, <root>/c/work the current directory. */
struct scene {
    temp_dir root;
    std::string c = root / "c";
    std::string work = c + "/work";
    std::string report = root / "report";
    std::vector<std::string> env;
    int uid = -1;                      /* run start as this user */
    std::vector<std::string> through;  /* a command that runs start, its name and arguments after these */

    scene()
    {
        for (auto dir : {"c", "c/work", "prefix", "prefix/dosdevices", "data", "data/applications", "config",
                         "sys", "xdg", "home"})
            mkdir((root / dir).c_str(), 0755);
        mkdir((root / "run").c_str(), 0700);
        if (symlink(c.c_str(), (root / "prefix/dosdevices/c:").c_str()) ||
            symlink("/usr/share/mime", (root / "sys/mime").c_str()))
            ADD_FAILURE() << "symlink";
    }

    /* A copy of the probe at <root>/c/<rel>: an executable of any name. */
    std::string program(const std::string &rel)
    {
        std::string path = c + "/" + rel;
        make_dirs(path.substr(0, path.rfind('/')));
        write_file(path, read_file(probe_exe()), 0755);
        return path;
    }

    run_result start(const std::vector<std::string> &args, const std::vector<std::string> &more = {},
                     const std::string &cwd = "")
    {
        run_options o;
        o.cwd = cwd.empty() ? work : cwd;
        o.set_env = {"KIVOPREFIX=" + root / "prefix", "PROBE_OUT=" + report, "HOME=" + root / "home",
                     "XDG_DATA_HOME=" + root / "data", "XDG_CONFIG_HOME=" + root / "config",
                     "XDG_DATA_DIRS=" + root / "sys", "XDG_CONFIG_DIRS=" + root / "xdg",
                     "XDG_RUNTIME_DIR=" + root / "run", "KIVODEBUG=trace+start,trace+find,trace+file,trace+path"};
        o.set_env.insert(o.set_env.end(), env.begin(), env.end());
        o.set_env.insert(o.set_env.end(), more.begin(), more.end());
        o.unset_env = {"PATHEXT", "DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP",
                       "BROWSER", "GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID"};
        for (auto &e : o.set_env)
            if (e == "PATH=")
                o.unset_env.push_back("PATH"); /* "PATH=" alone: no PATH at all */
        o.uid = uid;
        if (through.empty())
            return run_start(args, o);
        std::vector<std::string> all(through.begin() + 1, through.end());
        all.push_back(start_exe());
        all.insert(all.end(), args.begin(), args.end());
        return run(through[0], all, o);
    }

    /* argv[0] of the probe that ran, or "" when none did. */
    std::string started() const
    {
        if (access(report.c_str(), F_OK))
            return "";
        auto args = read_probe(report).args();
        return args.empty() ? "" : args[0];
    }
    probe_report seen() const { return read_probe(report); }
};

/* The one search line: Searching in 'L"..."' for 'L"..."', unescaped; "" if none. */
std::string searching(const std::string &err)
{
    auto lines = debug_lines(err, ":trace:start:search_path Searching in ");
    if (lines.size() != 1)
        return lines.empty() ? "" : "several";
    std::string line = lines[0].substr(lines[0].find("Searching in "));
    std::string out;
    for (size_t i = 0; i < line.size(); i++)
        out += line[i] == '\\' && i + 1 < line.size() ? line[++i] : line[i];
    return out;
}

/* The probes of the search in order: "find <name>" and "attr <name>". */
std::vector<std::string> probes(const std::string &err)
{
    std::vector<std::string> list;
    for (auto &line : debug_lines(err, ":trace:")) {
        const char *kind = line.find(":trace:find:FindFirstFileW (L\"") != std::string::npos      ? "find "
                           : line.find(":trace:file:GetFileAttributesW (L\"") != std::string::npos ? "attr "
                                                                                                    : nullptr;
        if (!kind)
            continue;
        size_t at = line.find("(L\"") + 3;
        std::string name;
        while (at < line.size() && line[at] != '"') {
            if (line[at] == '\\')
                at++;
            name += line[at++];
        }
        list.push_back(kind + name);
    }
    return list;
}

std::string join(const std::vector<std::string> &v)
{
    std::string s;
    for (auto &x : v)
        s += x + "\n";
    return s;
}

TEST(Resolve, ProbeOrderAndFirstHit)
{
    struct {
        const char *what;
        std::vector<std::string> programs; /* under C:\ */
        std::vector<std::string> path;     /* entries under C:\ */
        const char *pathext;               /* nullptr: not set */
        std::string name, found;           /* found: under C:\ */
        bool from_z = false;               /* run in <root> (drive Z:) instead of C:\work */
    } cases[] = {
        {"the current directory first", {"work/tool.exe", "bin1/tool.exe"}, {"bin1"}, nullptr, "tool", "work/tool.exe"},
        {"PATH left to right", {"bin1/tool.exe", "bin2/tool.exe"}, {"bin1", "bin2"}, nullptr, "tool", "bin1/tool.exe"},
        {"PATHEXT left to right", {"bin1/tool.exe", "bin1/tool.com"}, {"bin1"}, nullptr, "tool", "bin1/tool.com"},
        {"a later directory's better extension loses", {"bin1/tool.exe", "bin2/tool.bat"}, {"bin1", "bin2"}, nullptr,
         "tool", "bin1/tool.exe"},
        {"the bare stem is no candidate", {"bin1/tool", "bin2/tool.exe"}, {"bin1", "bin2"}, nullptr, "tool",
         "bin2/tool.exe"},
        {"a trailing ; makes it one", {"bin1/tool", "bin2/tool.exe"}, {"bin1", "bin2"}, ".exe;", "tool", "bin1/tool"},
        {"upper-case PATHEXT, lower-case file", {"bin1/tool.run"}, {"bin1"}, ".COM;.RUN", "tool", "bin1/tool.run"},
        {"an extension without a dot is appended as it is", {"bin1/tool.exe", "bin1/toolrun"}, {"bin1"}, "run;.exe",
         "tool", "bin1/toolrun"},
        {"a name with a dot, under its own name", {"work/tool.v2", "bin1/tool.v2"}, {"bin1"}, nullptr, "tool.v2",
         "work/tool.v2"},
        {"a name with a dot, then with PATHEXT", {"bin1/tool.v2.exe"}, {"bin1"}, nullptr, "tool.v2",
         "bin1/tool.v2.exe"},
        {"a relative path: its own directory only", {"bin1/tool.exe", "work/sub/tool.cmd"}, {"bin1"}, nullptr,
         "sub\\tool", "work/sub/tool.cmd"},
        {"a path upwards", {"bin1/tool.exe"}, {}, nullptr, "..\\bin1\\tool", "bin1/tool.exe"},
        {"a Unix-style path, any case", {"bin1/tool.exe"}, {}, nullptr, "../bin1/TOOL", "bin1/tool.exe"},
        {"C:tool on C: is the current directory", {"work/tool.exe", "tool.exe"}, {}, nullptr, "C:tool",
         "work/tool.exe"},
        {"C:tool from another drive is C:\\tool", {"work/tool.exe", "tool.exe"}, {}, nullptr, "C:tool", "tool.exe",
         true},
    };
    for (auto &t : cases) {
        scene s;
        for (auto &p : t.programs)
            s.program(p);
        std::string path;
        for (auto &e : t.path)
            path += (path.empty() ? "" : ":") + s.c + "/" + e;
        std::vector<std::string> env = {"PATH=" + path};
        if (t.pathext)
            env.push_back(std::string("PATHEXT=") + t.pathext);
        std::string cwd = t.from_z ? s.root.path : s.work;
        run_result r = s.start({"/wait", t.name}, env, cwd);
        EXPECT_EQ(s.started(), s.c + "/" + t.found) << t.what << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << t.what;
        EXPECT_EQ(s.seen().get("cwd"), cwd) << t.what; /* the launcher's own directory */
    }
}

TEST(Resolve, TheWildcardProbeDecidesAndTheFirstHitEndsTheSearch)
{
    scene s;
    s.program("bin1/tool.txt"); /* matches tool.*, but no extension of PATHEXT */
    s.program("bin3/tool.exe");
    mkdir((s.c + "/bin2").c_str(), 0755);
    run_result r = s.start({"/wait", "tool"},
                           {"PATH=" + s.c + "/bin1:" + s.c + "/bin2:" + s.c + "/bin3:" + s.c + "/bin4",
                            "PATHEXT=.bat;.exe;.cmd"});
    EXPECT_EQ(searching(r.err), "Searching in 'L\".;C:\\bin1;C:\\bin2;C:\\bin3;C:\\bin4\"' for 'L\"tool\"'");
    EXPECT_EQ(join(probes(r.err)), join({
                                       "find C:\\work\\tool.*",
                                       "find C:\\bin1\\tool.*",
                                       "attr C:\\bin1\\tool.bat",
                                       "attr C:\\bin1\\tool.exe",
                                       "attr C:\\bin1\\tool.cmd",
                                       "find C:\\bin2\\tool.*", /* no match: no attribute probes */
                                       "find C:\\bin3\\tool.*",
                                       "attr C:\\bin3\\tool.bat",
                                       "attr C:\\bin3\\tool.exe", /* found: nothing more is probed */
                                   }));
    EXPECT_EQ(s.started(), s.c + "/bin3/tool.exe");
    /* one read of each directory: a miss drops its listing, a match keeps it for the extensions */
    for (auto dir : {"bin1", "bin2", "bin3"})
        EXPECT_EQ(debug_lines(r.err, ":trace:path:scan read L\"" + s.c + "/" + dir + "\"").size(), 1u) << dir;
}

TEST(Resolve, PathEntries)
{
    struct {
        const char *what;
        std::string path; /* with @ for the scene's C: directory */
        std::string list; /* the search list as traced */
        std::string found;
    } cases[] = {
        {"an entry with ';' inside, quoted", "@/my;tools", ".;\"C:\\my;tools\"", "my;tools/tool.exe"},
        {"empty entries are the current directory", "@/none::@/my;tools:", ".;C:\\none;.;\"C:\\my;tools\";.",
         "my;tools/tool.exe"},
        {"a relative entry, against the current directory", "../my;tools", ".;\"..\\my;tools\"", "my;tools/tool.exe"},
        {"an entry beyond 260 characters is passed over", "@/" + std::string(250, 'l') + "/" + std::string(20, 'm') +
                                                              ":@/my;tools",
         "", "my;tools/tool.exe"},
        {"and so is a candidate beyond 260", "@/" + std::string(250, 'k') + ":@/my;tools", "", "my;tools/tool.exe"},
    };
    for (auto &t : cases) {
        scene s;
        s.program("my;tools/tool.exe");
        s.program(std::string(250, 'l') + "/" + std::string(20, 'm') + "/tool.exe");
        s.program(std::string(250, 'k') + "/tool.exe");
        std::string path;
        for (char ch : t.path)
            path += ch == '@' ? s.c : std::string(1, ch);
        run_result r = s.start({"/wait", "tool"}, {"PATH=" + path});
        if (!t.list.empty()) {
            EXPECT_EQ(searching(r.err), "Searching in 'L\"" + t.list + "\"' for 'L\"tool\"'") << t.what;
        }
        EXPECT_EQ(s.started(), s.c + "/" + t.found) << t.what << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << t.what;
    }
}

TEST(Resolve, WithoutPathOnlyTheCurrentDirectory)
{
    scene s;
    s.program("work/tool.exe");
    run_result r = s.start({"/wait", "tool"}, {"PATH="});
    EXPECT_EQ(searching(r.err), "Searching in 'L\".\"' for 'L\"tool\"'");
    EXPECT_EQ(s.started(), s.work + "/tool.exe");
}

/* A Unix PATH whose DOS form ("pad;pad;...;C:\bin1") is exactly n characters:
 * relative pads keep their length, C:\bin1 is <c>/bin1. */
std::string path_of_dos_length(scene &s, size_t n)
{
    std::string unix, dos;
    size_t left = n - strlen("C:\\bin1"); /* each pad costs its length and a ';' */
    auto pad = [&](size_t cost) {
        std::string p(cost - 1, 'p');
        unix += p + ":";
        dos += p + ";";
        left -= cost;
    };
    while (left > 402)
        pad(201);
    if (left > 201)
        pad(left / 2);
    pad(left);
    unix += s.c + "/bin1";
    dos += "C:\\bin1";
    EXPECT_EQ(dos.size(), n);
    return unix;
}

TEST(Resolve, LongPathAndPathext)
{
    /* PATH is read whole, however long: no length leaves the current directory alone. */
    for (size_t n : {8189u, 8190u, 8192u, 40000u}) {
        scene s;
        s.program("bin1/tool.exe");
        run_result r = s.start({"/wait", "tool"}, {"PATH=" + path_of_dos_length(s, n)});
        std::string line = searching(r.err);
        EXPECT_EQ(line.substr(0, 20), "Searching in 'L\".;pp") << n;
        EXPECT_EQ(s.started(), s.c + "/bin1/tool.exe") << n;
    }

    /* PATHEXT is read into 8192: up to 8191 characters are used, 8192 give the default list. */
    for (size_t n : {8190u, 8191u, 8192u}) {
        scene s;
        s.program("work/tool.run");
        std::string pathext;
        while (pathext.size() + 241 < n - 5)
            pathext += "." + std::string(239, 'x') + ";";
        pathext += std::string(n - 5 - pathext.size(), 'y');
        pathext += ";.RUN";
        ASSERT_EQ(pathext.size(), n);
        run_result r = s.start({"/wait", "tool"}, {"PATH=", "PATHEXT=" + pathext});
        auto list = probes(r.err);
        ASSERT_GE(list.size(), 2u) << n;
        EXPECT_EQ(list[0], "find C:\\work\\tool.*");
        if (n < 8192) {
            EXPECT_EQ(list[1], "attr C:\\work\\tool." + std::string(239, 'x')) << n;
            EXPECT_EQ(list.back(), "attr C:\\work\\tool.RUN") << n;
            EXPECT_EQ(s.started(), s.work + "/tool.run") << n;
        } else
            EXPECT_EQ(list[1], "attr C:\\work\\tool.bat") << n;
    }
}

TEST(Resolve, LongBareNames)
{
    /* 260 characters or more: no search at all, the name goes on as it is. */
    for (size_t n : {259u, 260u, 300u}) {
        scene s;
        run_result r = s.start({std::string(n, 'n')}, {"PATH=" + s.c});
        EXPECT_EQ(searching(r.err).empty(), n >= 260) << n;
        EXPECT_EQ(r.status, 1) << n; /* found nowhere: the shell fails too */
        EXPECT_NE(r.out.find("ShellExecuteEx failed"), std::string::npos) << n;
    }
}

/* A bare name that the search did not find is looked for as a program along
 * PATH alone: its full directories (an empty or relative entry would be the
 * current directory, or depend on it), the exact name in every one first,
 * then any letter case. */
TEST(Resolve, ABareNameOnlyTheUnixPathHasIsLookedForInItsFullDirectories)
{
    struct {
        std::string name, found;
        std::vector<std::string> probes; /* of the look along PATH */
    } cases[] = {
        {"tool", "bin2/tool", {"find C:\\bin1\\tool", "find C:\\bin2\\tool"}},
        {"TOOL", "bin1/Tool", {"find C:\\bin1\\TOOL", "find C:\\bin2\\TOOL", "find C:\\bin1\\TOOL"}},
    };
    for (auto &c : cases) {
        scene s;
        s.program("work/rel/tool"); /* a relative entry's, which a Unix shell's PATH would not give either */
        s.program("bin1/Tool");
        s.program("bin2/tool");
        run_result r = s.start({"/b", "/wait", c.name}, {"PATH=:rel:" + s.c + "/bin1:" + s.c + "/bin2"});
        EXPECT_EQ(s.started(), s.c + "/" + c.found) << c.name << "\n" << r.err;
        EXPECT_EQ(r.status, 0) << c.name;
        auto lines = debug_lines(r.err, ":trace:start:search_programs_on_path ");
        ASSERT_EQ(lines.size(), 2u) << r.err;
        /* the directories where the search's wildcard probe saw the name, in any case */
        EXPECT_NE(lines[0].find("Searching in 'L\"C:\\\\bin1\\\\;C:\\\\bin2\\\\\"' for the program 'L\"" +
                                c.name + "\"'"),
                  std::string::npos)
            << lines[0];
        /* the probes after that line */
        std::string after = r.err.substr(r.err.find(lines[0]));
        EXPECT_EQ(join(probes(after)), join(c.probes)) << c.name;
    }
}

TEST(Resolve, ScriptFoundThroughPathext)
{
    scene s;
    make_dirs(s.c + "/scripts");
    write_file(s.c + "/scripts/job.sh", "#!/bin/sh\necho \"$0 $*\" > \"$PROBE_OUT\"\nexit 7\n", 0755);
    run_result r = s.start({"/wait", "JOB", "a b"}, {"PATH=" + s.c + "/scripts", "PATHEXT=.EXE;.SH"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(read_file(s.report), s.c + "/scripts/job.sh a b\n");
}

TEST(Resolve, UnixNames)
{
    scene s;
    std::string deep = std::string(120, 'd') + "/" + std::string(120, 'e');
    struct {
        const char *what;
        std::string program;        /* created under C:\ */
        std::string link, link_to;  /* a symbolic link made under C:\, to this (under C:\) */
        std::string given, started; /* under C:\: the name given to /unix, and argv[0] of the child */
    } cases[] = {
        {"a file", "bin/tool.exe", "", "", "bin/tool.exe", "bin/tool.exe"},
        /* programs act on the name they are called by (xz, busybox, vim) */
        {"a link keeps its own name", deep + "/far.exe", "l", deep + "/far.exe", "l", "l"},
        {"a linked directory is resolved", deep + "/near.exe", "ld", deep, "ld/near.exe", deep + "/near.exe"},
        {"a quote in the name", "bin/say \"hi\".exe", "", "", "bin/say \"hi\".exe", "bin/say \"hi\".exe"},
        /* beside the one above: U+F022 is the DOS form of '"' and must not be taken for it */
        {"U+F022 in the name", "bin/say \xef\x80\xa2hi\xef\x80\xa2.exe", "", "",
         "bin/say \xef\x80\xa2hi\xef\x80\xa2.exe", "bin/say \xef\x80\xa2hi\xef\x80\xa2.exe"},
        {"a star in the name", "bin/a*b.exe", "", "", "bin/a*b.exe", "bin/a*b.exe"},
        {"U+F02A and U+F05C", "bin/a\xef\x80\xaa" "b\xef\x81\x9c.exe", "", "",
         "bin/a\xef\x80\xaa" "b\xef\x81\x9c.exe", "bin/a\xef\x80\xaa" "b\xef\x81\x9c.exe"},
        {"a name that is not UTF-8", "bin/bad\xff\xfe.exe", "", "", "bin/bad\xff\xfe.exe", "bin/bad\xff\xfe.exe"},
        {"a colon and a backslash", "bin/c:\\d.exe", "", "", "bin/c:\\d.exe", "bin/c:\\d.exe"},
    };
    s.program("bin/a*b\\.exe"); /* what U+F02A and U+F05C would be taken for */
    for (auto &t : cases) {
        s.program(t.program);
        if (!t.link.empty()) {
            ASSERT_EQ(symlink((s.c + "/" + t.link_to).c_str(), (s.c + "/" + t.link).c_str()), 0);
        }
        unlink(s.report.c_str());
        run_result r = s.start({"/wait", "/unix", s.c + "/" + t.given, "x y"});
        EXPECT_EQ(r.status, 0) << t.what << "\n" << r.out << r.err;
        auto seen = s.seen();
        std::string started = s.c + "/" + t.started;
        EXPECT_EQ(seen.args(), (std::vector<std::string>{started, "x y"})) << t.what;
        EXPECT_EQ(seen.get("cwd"), started.substr(0, started.rfind('/'))) << t.what; /* the file's directory */
    }
}

TEST(Resolve, UnixNamesOfProgramsThatMayOnlyBeRun)
{
    /* root reads any file: the user that may only run the program is another */
    scene s;
    s.uid = geteuid() == 0 ? 65534 : -1;
    chmod(s.root.path.c_str(), 0777); /* for the probe's report */
    std::string tool = s.program("bin/run-only");
    chmod(tool.c_str(), 0111);
    for (auto name : {tool, dos_name(tool)}) {
        unlink(s.report.c_str());
        std::vector<std::string> args = {"/b", "/wait"};
        if (name[0] == '/')
            args.push_back("/unix");
        args.insert(args.end(), {name, "a"});
        run_result r = s.start(args, {"PROBE_EXIT=5"});
        if (r.status == 125)
            GTEST_SKIP() << "user " << s.uid << " may not run start";
        EXPECT_EQ(r.status, 5) << name << "\n" << r.out << r.err;
        EXPECT_EQ(s.seen().args(), (std::vector<std::string>{tool, "a"})) << name;
    }
}

TEST(Resolve, NoQuoteReachesTheCommandLine)
{
    scene s;
    std::string p = s.program("dir/p\" X \"");
    std::string q = s.program("dir/q\"");
    /* typed as DOS names, behind \\?\unix: no name holds a quote */
    for (std::string name : {p, q}) {
        unlink(s.report.c_str());
        run_result r = s.start({"/b", "/wait", "\\\\?\\unix" + name, "a", "b"});
        EXPECT_EQ(r.status, 1) << name << "\n" << r.out << r.err;
        EXPECT_EQ(s.started(), "") << name;
    }
    /* given to /unix, the Unix name is the file's own, and so are the arguments */
    for (std::string name : {p, q}) {
        unlink(s.report.c_str());
        run_result r = s.start({"/b", "/wait", "/unix", name, "a", "b"});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
        EXPECT_EQ(s.seen().args(), (std::vector<std::string>{name, "a", "b"})) << name;
    }
}

TEST(Resolve, UnixNamesWithoutProc)
{
    scene s;
    s.through = {"/bin/sh", "-c", "unshare --mount sh -c 'mount -t tmpfs none /proc && exec \"$0\" \"$@\"' \"$@\"",
                 "sh"};
    if (const char *asan = getenv("ASAN_OPTIONS"))
        s.env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0"); /* the leak check reads /proc */
    run_result probe = s.start({"/?"});
    if (probe.status != 1 || probe.out.empty())
        GTEST_SKIP() << "no mount namespace of our own: " << probe.err;
    /* a script as the child: a sanitized probe wants /proc too */
    std::string tool = s.c + "/bin/say \"hi\"";
    make_dirs(s.c + "/bin");
    write_file(tool, "#!/bin/sh\n{ printf '%s\\n' \"$0\" \"$@\"; pwd -P; } > \"$PROBE_OUT\"\n", 0755);
    ASSERT_EQ(symlink(tool.c_str(), (s.c + "/l").c_str()), 0);
    for (std::string name : {tool, s.c + "/l"}) {
        unlink(s.report.c_str());
        run_result r = s.start({"/b", "/wait", "/unix", name, "x y"});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
        EXPECT_EQ(read_file(s.report), name + "\nx y\n" + name.substr(0, name.rfind('/')) + "\n") << name;
    }
}

TEST(Resolve, UnixNameWorkingDirectory)
{
    scene s;
    std::string tool = s.program("bin/tool.exe");
    std::string in_root = s.program("root.exe");
    make_dirs(s.c + "/other dir");
    struct {
        std::vector<std::string> args;
        std::string run_in, cwd;
    } cases[] = {
        {{"/wait", "/unix", tool}, s.work, s.c + "/bin"}, /* the file's directory */
        {{"/wait", "/d", "C:\\other dir", "/unix", tool}, s.work, s.c + "/other dir"},
        {{"/wait", "/dC:\\", "/unix", tool}, s.work, s.c},
        /* in a drive's root the directory is C:\, wherever the launcher stands on C: */
        {{"/wait", "/unix", in_root}, s.work, s.c},
        {{"/wait", "/unix", in_root}, s.root.path, s.c},
    };
    for (auto &t : cases) {
        unlink(s.report.c_str());
        run_result r = s.start(t.args, {}, t.run_in);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(s.seen().get("cwd"), t.cwd) << t.args[t.args.size() - 1];
    }
}

TEST(Resolve, UnixDirectoryOpensWithItsApplication)
{
    scene s;
    make_dirs(s.c + "/folder");
    write_file(s.root / "data/applications/files.desktop",
               "[Desktop Entry]\nType=Application\nName=files\nExec=\"" + probe_exe() +
                   "\" %f\nMimeType=inode/directory;\n");
    write_file(s.root / "config/mimeapps.list", "[Default Applications]\ninode/directory=files.desktop\n");
    struct {
        std::string dir, cwd;
    } cases[] = {
        {s.c + "/folder", s.c},
        {"/", "/"}, /* Z:\, not Z: (the launcher's own directory, on Z: too) */
    };
    for (auto &t : cases) {
        unlink(s.report.c_str());
        run_result r = s.start({"/wait", "/unix", t.dir}, {"PROBE_EXIT=3"}, s.root.path);
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        auto seen = s.seen();
        auto args = seen.args();
        ASSERT_EQ(args.size(), 2u) << t.dir;
        EXPECT_EQ(args[1], t.dir);
        EXPECT_EQ(seen.get("cwd"), t.cwd) << t.dir;
    }
}

TEST(Resolve, TheCurrentDirectoryCanBeLeftOut)
{
    /* a program planted in the current directory under the name of one on PATH */
    scene s;
    s.program("work/ls");
    s.program("work/tool.exe");
    s.program("bin/ls");
    const std::string opt_out = "NoDefaultCurrentDirectoryInExePath=";
    struct {
        const char *what;
        std::vector<std::string> args, env;
        std::string started; /* under C:\, "" for none */
    } cases[] = {
        {"the current directory first, by default", {"ls"}, {}, "work/ls"},
        {"left out, set to any value", {"ls"}, {opt_out}, "bin/ls"},
        {"left out, set to 1", {"ls"}, {opt_out + "1"}, "bin/ls"},
        {"a name with a path is its own", {".\\ls"}, {opt_out}, "work/ls"},
        {"found nowhere else: nothing runs", {"tool"}, {opt_out, "PATHEXT=.exe"}, ""},
        {"nor by its full name", {"tool.exe"}, {opt_out}, ""},
    };
    for (auto &t : cases) {
        unlink(s.report.c_str());
        std::vector<std::string> args = {"/b", "/wait"};
        args.insert(args.end(), t.args.begin(), t.args.end());
        std::vector<std::string> env = {"PATH=" + s.c + "/bin"};
        env.insert(env.end(), t.env.begin(), t.env.end());
        run_result r = s.start(args, env);
        EXPECT_EQ(s.started(), t.started.empty() ? "" : s.c + "/" + t.started) << t.what << "\n" << r.out << r.err;
        EXPECT_EQ(r.status, t.started.empty() ? 1 : 0) << t.what;
    }
}

TEST(Resolve, MissingUnixName)
{
    scene s;
    for (std::string name : {s.c + "/missing.exe", s.c + "/missing/dir/x"}) {
        run_result r = s.start({"/unix", name});
        EXPECT_EQ(r.out, unix_fail_text) << name;
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(s.started(), "");
    }
}

} // namespace
