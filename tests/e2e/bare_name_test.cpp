/* A Linux program named as Linux users name it (make, sh, python3): a bare
 * name that only the Unix PATH has is a found program, started directly with
 * every option. The probe stands in for it, along PATH as probe-tool and as a
 * #! script, probe-script; the traces show the search, then the
 * CreateProcessW of what it found. A priority that may not be raised runs the
 * program at the nearest nice value allowed, and one line says so, on the
 * direct route, in a window of its own and for a document's application. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop.h"
#include "documents.h"
#include "harness.h"

using namespace e2e;

namespace {

const int nobody = 65534;

/* A name as the debug channels render it: backslashes doubled. */
std::string rendered(const std::string &name)
{
    std::string out;
    for (char c : name)
        out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

std::string hex(unsigned long long mask)
{
    char text[32];
    snprintf(text, sizeof(text), "%llx", mask);
    return text;
}

struct BareName : ::testing::Test {
    temp_dir tmp;
    std::string bin = tmp / "bin", work = tmp / "work", out = tmp / "out", report = out + "/report";
    std::string tool = bin + "/probe-tool", script = bin + "/probe-script";

    void SetUp() override
    {
        chmod(tmp.path.c_str(), 0755);
        for (auto &dir : {bin, work, out})
            mkdir(dir.c_str(), 0755);
        write_file(tool, read_file(probe_exe()), 0755);
        write_file(script, "#!/bin/sh\nexec \"" + probe_exe() + "\" \"$@\"\n", 0755);
    }
    void TearDown() override
    {
        int pid = atoi(seen().get("pid").c_str());
        if (pid > 0 && running(pid))
            kill(pid, SIGKILL);
    }

    run_options env(const std::vector<std::string> &more = {}) const
    {
        run_options o;
        o.cwd = work;
        o.set_env = {"PATH=" + bin + ":/usr/bin:/bin", "PROBE_OUT=" + report};
        for (auto &m : more) {
            std::string name = m.substr(0, m.find('=') + 1);
            std::erase_if(o.set_env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
            o.set_env.push_back(m);
        }
        o.unset_env = {"KIVODEBUG", "PATHEXT", "DISPLAY", "WAYLAND_DISPLAY", "TERMINAL",
                       "NoDefaultCurrentDirectoryInExePath"};
        return o;
    }
    /* start with args, through a command given before it (nice, setpriv ...). */
    run_result start(const std::vector<std::string> &args, const run_options &o,
                     std::vector<std::string> through = {}) const
    {
        unlink(report.c_str());
        if (through.empty())
            return run_start(args, o);
        through.push_back(start_exe());
        through.insert(through.end(), args.begin(), args.end());
        return run(machine_program(through[0]), std::vector<std::string>(through.begin() + 1, through.end()), o);
    }
    probe_report seen() const { return read_probe(report); }
    /* argv[0] of the probe that ran, or "" */
    std::string started() const
    {
        auto args = seen().args();
        return args.empty() ? "" : args[0];
    }
    bool reported() const { return access(report.c_str(), F_OK) == 0; }

    /* The nice value the probe gets from nice(1) run with args before it, as the given user. */
    std::string nice_of_nice(const std::vector<std::string> &args, int uid = -1) const
    {
        run_options o = env();
        o.uid = uid;
        std::vector<std::string> words = args;
        words.push_back(tool);
        unlink(report.c_str());
        run(machine_program("nice"), words, o);
        return seen().get("nice");
    }

    /* The DOS name start finds a probe under. */
    std::string found(const std::string &name) const { return dos_name(name == "probe-script" ? script : tool); }
};

/* The search found the program, and CreateProcessW started it, with these
 * creation flags, and no shell request came in between. */
void expect_direct_start(const std::string &err, const std::string &found, const std::string &flags,
                         const std::string &what)
{
    std::vector<std::string> lines = debug_lines(err, ":trace:");
    size_t at = 0;
    while (at < lines.size() &&
           lines[at].find(":trace:start:search_programs_on_path found L\"" + rendered(found) + "\"") == std::string::npos)
        at++;
    ASSERT_LT(at, lines.size()) << what << ": no search found " << found << "\n" << err;
    while (at < lines.size() && lines[at].find(":trace:process:CreateProcessW (") == std::string::npos)
        at++;
    ASSERT_LT(at, lines.size()) << what << ": no CreateProcessW\n" << err;
    EXPECT_NE(lines[at].find("CreateProcessW (L\"" + rendered(found) + "\""), std::string::npos) << what << lines[at];
    std::smatch m;
    std::regex args(", [0-9A-Fa-f]+, [0-9A-Fa-f]+, ([01]), (0x[0-9a-f]+|0), ");
    ASSERT_TRUE(std::regex_search(lines[at], m, args)) << lines[at];
    EXPECT_EQ(m[2].str(), flags) << what << ": " << lines[at];
    EXPECT_TRUE(debug_lines(err, ":trace:shell:ShellExecuteExW").empty()) << what << ": the shell was asked";
}

const char *const names[] = {"probe-tool", "PROBE-Tool", "probe-script"};
const char traces[] = "KIVODEBUG=trace+start,trace+process,trace+shell";

TEST_F(BareName, EveryOptionReachesTheProgram)
{
    int ours = getpriority(PRIO_PROCESS, 0);
    struct {
        std::vector<std::string> options; /* before the name */
        std::vector<std::string> through; /* what runs start */
        int nice;                         /* what the probe gets; 99: ours */
        const char *exit;                 /* PROBE_EXIT, and start's exit code */
        std::string flags;
    } rows[] = {
        {{"/low"}, {}, 19, "0", "0x40"},
        {{"/belownormal"}, {}, 10, "3", "0x4000"},
        /* from nice 3, /normal is 0 again, as CreateProcessW gives it */
        {{"/normal"}, {"nice", "-n", "3"}, 0, "0", "0x20"},
        {{"/abovenormal"}, {}, -5, "0", "0x8000"},
        {{"/HIGH"}, {}, -10, "0", "0x80"},
        {{"/realtime"}, {}, -20, "0", "0x100"},
        {{"/d", dos_name(out)}, {}, 99, "7", "0"},
        {{"/machine", "amd64"}, {}, 99, "255", "0x80000"},
        {{"\"A title\"", "/min"}, {}, 99, "0", "0"},
    };
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to raise a priority";
    for (const char *name : names)
        for (auto &row : rows) {
            std::string what = std::string(name) + " " + row.options[0];
            std::vector<std::string> args = row.options;
            args.insert(args.end(), {"/b", "/wait", name, "an argument"});
            run_result r = start(args, env({traces, std::string("PROBE_EXIT=") + row.exit}), row.through);
            EXPECT_EQ(r.status, atoi(row.exit)) << what << "\n" << r.out << r.err;
            expect_direct_start(r.err, found(name), row.flags, what);
            probe_report p = seen();
            ASSERT_EQ(p.args().size(), 2u) << what;
            EXPECT_EQ(p.args()[1], "an argument") << what;
            if (std::string(name) != "probe-script") {
                EXPECT_EQ(p.args()[0], tool) << what;
            }
            EXPECT_EQ(p.get("ppid"), std::to_string(r.pid)) << what << ": no child of start";
            int expected = row.nice == 99 ? ours : row.nice;
            EXPECT_EQ(p.get("nice"), nice_of_nice({"-n", std::to_string(expected - ours)})) << what;
            EXPECT_EQ(p.get("nice"), std::to_string(expected)) << what;
            EXPECT_EQ(p.get("cwd"), row.options[0] == "/d" ? out : work) << what;
        }
}

TEST_F(BareName, AnotherMachineIsRefused)
{
    for (const char *name : names)
        for (const char *machine : {"arm64", "x86"}) {
            run_result r = start({"/machine", machine, "/b", "/wait", name}, env({traces}));
            EXPECT_EQ(r.status, 1) << name << " " << machine;
            EXPECT_EQ(r.out, start_failure("The image file " + found(name) +
                                           " is valid, but is for a machine type other than the current machine."))
                << name;
            EXPECT_FALSE(reported()) << name << " " << machine << ": the program ran";
            expect_direct_start(r.err, found(name), "0x80000", name);
        }
}

/* A list of CPUs as the kernel writes it ("0-3,8") as a mask; bits past 63 are left out. */
unsigned long long mask_of_list(const std::string &list)
{
    unsigned long long mask = 0;
    for (const char *p = list.c_str(); *p >= '0' && *p <= '9';) {
        char *end;
        unsigned long first = strtoul(p, &end, 10), last = first;
        if (*end == '-')
            last = strtoul(end + 1, &end, 10);
        for (unsigned long cpu = first; cpu <= last && cpu < 64; cpu++)
            mask |= 1ULL << cpu;
        p = *end == ',' ? end + 1 : end;
    }
    return mask;
}

/* The CPUs as taskset -p shows them for the running program. */
TEST_F(BareName, AffinityAndNodeReachTheProgramAsTasksetShowsThem)
{
    std::string taskset = machine_program("taskset");
    if (taskset.empty())
        GTEST_SKIP() << "taskset is not installed (util-linux)";
    std::string status = read_file("/proc/self/status"), key = "Cpus_allowed_list:\t";
    size_t at = status.find(key);
    ASSERT_NE(at, std::string::npos);
    unsigned long long ours = mask_of_list(status.substr(at + key.size())), node0 = ours, node0_all = ours;
    if (access("/sys/devices/system/node/node0/cpulist", F_OK) == 0) {
        node0_all = mask_of_list(read_file("/sys/devices/system/node/node0/cpulist"));
        node0 = node0_all & ours;
    }
    unsigned long long width = runs_start_exe() ? 0xffffffffULL : ~0ULL;
    unsigned long long first = ours & width & -(ours & width), node_first = node0_all & -node0_all;
    if (!first)
        GTEST_SKIP() << "no CPU of ours within start's mask";
    struct {
        std::vector<std::string> options;
        unsigned long long mask;
        std::string flags;
    } rows[] = {
        {{"/affinity", "0x" + hex(first)}, first, "0x80000"},
        {{"/node", "0"}, node0, "0x80000"},
        /* the mask numbers the node's CPUs from 0 */
        {{"/low", "/node", "0", "/affinity", "1"}, node_first & ours, "0x80040"},
    };
    for (const char *name : names)
        for (auto &row : rows) {
            std::string what = std::string(name) + " " + row.options[0];
            if (!row.mask)
                continue; /* the node's first CPU is not ours */
            std::vector<std::string> args = row.options;
            args.insert(args.end(), {"/b", "/wait", name});
            run_result r;
            unlink(report.c_str());
            std::thread waiting([&] { r = run_start(args, env({traces, "PROBE_SLEEP=60"})); });
            bool up = eventually([&] { return reported(); });
            std::string pid = up ? seen().get("pid") : "";
            run_result shown = up ? run(taskset, {"-p", pid}) : run_result();
            std::string mempolicy = seen().get("mempolicy");
            if (up)
                kill(atoi(pid.c_str()), SIGKILL);
            waiting.join();
            ASSERT_TRUE(up) << what << "\n" << r.out << r.err;
            EXPECT_EQ(r.status, -SIGKILL) << what << ": start ends as its program did\n" << r.out << r.err;
            expect_direct_start(r.err, found(name), row.flags, what);
            EXPECT_EQ(shown.out, "pid " + pid + "'s current affinity mask: " + hex(row.mask) + "\n") << what;
            if (row.options[0] == "/node" && access("/proc/self/numa_maps", R_OK) == 0) {
                EXPECT_EQ(mempolicy, "prefer:0") << what;
            }
        }
}

/* ---- the refused raise, as a user without CAP_SYS_NICE ---- */

std::string shortfall(int nice, const std::string &cls, int wanted)
{
    return "err:start:say_priority_shortfall the program runs at nice " + std::to_string(nice) +
           ", the nearest start may set: the " + cls + " priority class is nice " + std::to_string(wanted) +
           ", which takes CAP_SYS_NICE or an RLIMIT_NICE of " + std::to_string(20 - wanted) + " (ulimit -e)";
}

/* The lines of err without their thread ids. */
std::vector<std::string> after_ids(const std::string &err)
{
    std::vector<std::string> lines;
    for (auto &line : debug_lines(err, ":"))
        lines.push_back(line.substr(line.find(':') + 1));
    return lines;
}

/* Runs its arguments as another user, as setpriv does. */
std::vector<std::string> as_user(int uid)
{
    std::string id = std::to_string(uid);
    return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
}

TEST_F(BareName, APriorityThatMayNotBeRaisedToIsSaidAndTheNearestGiven)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run start as another user (setpriv)";
    if (machine_program("setpriv").empty())
        GTEST_SKIP() << "setpriv is not installed (util-linux)";
    struct rlimit limit;
    if (getrlimit(RLIMIT_NICE, &limit) == 0 && limit.rlim_cur != 0)
        GTEST_SKIP() << "RLIMIT_NICE is " << limit.rlim_cur << " here, not 0";
    ASSERT_EQ(chown(out.c_str(), nobody, nobody), 0);
    struct {
        const char *option;
        const char *cls;
        int nice;
    } rows[] = {{"/abovenormal", "above normal", -5}, {"/high", "high", -10}, {"/REALTIME", "realtime", -20}};
    for (auto &row : rows) {
        /* what nice(1) gives the same program: its own nice value, and it says so */
        run_options o = env();
        run_result by_nice = run(machine_program("setpriv"),
                                 {"--reuid=65534", "--regid=65534", "--clear-groups", machine_program("nice"), "-n",
                                  std::to_string(row.nice), tool},
                                 o);
        EXPECT_NE(by_nice.err.find("Permission denied"), std::string::npos) << by_nice.err;
        std::string nice = seen().get("nice");
        EXPECT_EQ(nice, std::to_string(getpriority(PRIO_PROCESS, 0)));

        for (const char *name : {"probe-tool", "probe-script"}) {
            run_result r = start({row.option, "/b", "/wait", name}, env(), as_user(nobody));
            EXPECT_EQ(r.status, 0) << row.option << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(seen().get("nice"), nice) << row.option;
            EXPECT_EQ(seen().get("euid"), std::to_string(nobody));
            EXPECT_EQ(after_ids(r.err), std::vector<std::string>{shortfall(atoi(nice.c_str()), row.cls, row.nice)})
                << row.option;
        }
        /* err-start leaves the line out, as every hint */
        run_result quiet = start({row.option, "/b", "/wait", "probe-tool"}, env({"KIVODEBUG=err-start"}),
                                 as_user(nobody));
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(seen().get("nice"), nice);
    }
    /* a class that may be had is given, and nothing said: lower than ours */
    run_result r = start({"/belownormal", "/b", "/wait", "probe-tool"}, env(), as_user(nobody));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(seen().get("nice"), "10");
}

/* The same line where a console host starts the program in a window (a fake
 * terminal that runs the host without one), and where the shell starts a
 * document's application. */
TEST_F(BareName, TheWindowAndTheDocumentSayTheSameOfARefusedRaise)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run start as another user (setpriv)";
    if (machine_program("setpriv").empty())
        GTEST_SKIP() << "setpriv is not installed (util-linux)";
    std::string run_dir = tmp / "run";
    mkdir(run_dir.c_str(), 0700);
    ASSERT_EQ(chown(run_dir.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(out.c_str(), nobody, nobody), 0);
    std::string terms = tmp / "terms";
    mkdir(terms.c_str(), 0755);
    write_file(terms + "/xterm",
               "#!/bin/sh\nwhile [ $# -gt 0 ]; do case \"$1\" in */kivo-conhost) exec \"$@\" ;; esac; shift; done\n"
               "exit 4\n",
               0755);
    std::string line = shortfall(0, "high", -10);

    run_result r = start({"/high", "/wait", "probe-tool"},
                         env({"DISPLAY=nowhere.invalid:0", "TERMINAL=xterm", "PATH=" + bin + ":" + terms + ":/usr/bin:/bin",
                              "XDG_RUNTIME_DIR=" + run_dir}),
                         as_user(nobody));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(seen().get("ppid"), std::to_string(r.pid)) << "not started by the console host";
    EXPECT_EQ(seen().get("nice"), "0");
    EXPECT_EQ(after_ids(r.err), std::vector<std::string>{line});

    document_desktop desktop;
    ASSERT_TRUE(desktop.for_user(nobody));
    run_options o = env();
    desktop.apply(o);
    r = start({"/high", "/wait", dos_name(desktop.notes)}, o, as_user(nobody));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    probe_report p = read_probe(desktop.report);
    EXPECT_EQ(p.args(), (std::vector<std::string>{probe_exe(), desktop.notes}));
    EXPECT_EQ(p.get("nice"), "0");
    EXPECT_EQ(after_ids(r.err), std::vector<std::string>{line});
}

/* The shell has no priority to give: start takes the class itself, and the
 * application inherits it. */
TEST_F(BareName, ADocumentsApplicationRunsInThePriorityClassAsked)
{
    document_desktop desktop;
    run_options o = env({"KIVODEBUG=trace+shell"});
    desktop.apply(o);
    for (auto &c : std::vector<std::pair<const char *, const char *>>{{"/low", "19"}, {"/belownormal", "10"}}) {
        unlink(desktop.report.c_str());
        run_result r = start({c.first, "/wait", dos_name(desktop.notes)}, o);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(debug_lines(r.err, ":trace:shell:ShellExecuteExW").empty()) << "not the shell route";
        probe_report p = read_probe(desktop.report);
        EXPECT_EQ(p.args(), (std::vector<std::string>{probe_exe(), desktop.notes}));
        EXPECT_EQ(p.get("nice"), c.second) << c.first;
    }
}

/* ---- what stays as it was ---- */

TEST_F(BareName, WindowsProgramsAndDocumentsHereStillWin)
{
    std::string later = tmp / "later";
    mkdir(later.c_str(), 0755);
    /* a PATHEXT candidate in a later directory wins over the Linux program in an earlier one */
    write_file(later + "/probe-tool.exe", read_file(probe_exe()), 0755);
    run_result r = start({"/b", "/wait", "probe-tool"}, env({"PATH=" + bin + ":" + later + ":/usr/bin:/bin"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(started(), later + "/probe-tool.exe");

    /* a file of that name in the current directory stays a document, opened as it always was */
    document_desktop desktop;
    run_options o = env();
    desktop.apply(o);
    write_file(work + "/probe-tool", "a note, not a program\n");
    unlink(desktop.report.c_str());
    r = start({"/b", "/wait", "probe-tool"}, o);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(read_probe(desktop.report).args(), (std::vector<std::string>{probe_exe(), work + "/probe-tool"}));
    unlink((work + "/probe-tool").c_str());

    /* never the current directory: a program there by a bare name the user opted out of is not taken */
    write_file(work + "/only-here", read_file(probe_exe()), 0755);
    r = start({"/b", "/wait", "only-here"}, env({"NoDefaultCurrentDirectoryInExePath=1"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start_failure("File not found."));
    EXPECT_FALSE(reported());
}

/* The exact name in every directory of PATH first, then any letter case. */
TEST_F(BareName, TheExactNameAlongPathComesBeforeAnyCase)
{
    std::string later = tmp / "later";
    mkdir(later.c_str(), 0755);
    write_file(bin + "/Probe-Case", read_file(probe_exe()), 0755);
    write_file(later + "/probe-case", read_file(probe_exe()), 0755);
    run_options o = env({"PATH=" + bin + ":" + later + ":/usr/bin:/bin"});
    for (auto &c : std::vector<std::pair<std::string, std::string>>{
             {"probe-case", later + "/probe-case"}, {"Probe-Case", bin + "/Probe-Case"},
             {"PROBE-CASE", bin + "/Probe-Case"}}) {
        run_result r = start({"/b", "/wait", c.first}, o);
        EXPECT_EQ(r.status, 0) << c.first << r.out << r.err;
        EXPECT_EQ(started(), c.second) << c.first;
    }
    /* a directory of the name, or a file that nothing executes, is passed over */
    mkdir((bin + "/probe-dir").c_str(), 0755);
    write_file(later + "/PROBE-DIR", read_file(probe_exe()), 0755);
    write_file(bin + "/probe-text", "no program\n", 0755);
    write_file(later + "/probe-text", read_file(probe_exe()), 0755);
    for (auto &c : std::vector<std::pair<std::string, std::string>>{{"probe-dir", later + "/PROBE-DIR"},
                                                                      {"probe-text", later + "/probe-text"}}) {
        run_result r = start({"/b", "/wait", c.first}, o);
        EXPECT_EQ(r.status, 0) << c.first << r.out << r.err;
        EXPECT_EQ(started(), c.second) << c.first;
    }
}

/* ---- with a display: the caption, and /b keeping the program here ---- */

struct BareNameOnADesktop : BareName {
    std::unique_ptr<x_server> x;
    std::string run_dir = tmp / "run";

    void SetUp() override
    {
        BareName::SetUp();
        for (const char *needed : {"Xvfb", "xterm", "xwininfo"})
            if (machine_program(needed).empty())
                GTEST_SKIP() << needed << " is not installed";
        mkdir(run_dir.c_str(), 0700);
        x = std::make_unique<x_server>();
        ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
    }
    run_options x_env(const std::vector<std::string> &more = {}) const
    {
        std::vector<std::string> all = {"DISPLAY=" + x->display, "TERMINAL=" + machine_program("xterm"),
                                        "XDG_RUNTIME_DIR=" + run_dir};
        all.insert(all.end(), more.begin(), more.end());
        return env(all);
    }
    std::string windows() const { return run(machine_program("xwininfo"), {"-root", "-tree"}, x_env()).out; }
};

TEST_F(BareNameOnADesktop, TheTitleIsTheCaptionOfTheProgramsWindow)
{
    for (const char *name : {"probe-tool", "probe-script"}) {
        std::string title = std::string("Bare ") + name;
        run_result r = start({"\"" + title + "\"", name}, x_env({"PROBE_SLEEP=60"}));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(eventually([&] { return reported(); })) << name << r.err;
        EXPECT_TRUE(eventually([&] { return windows().find(" \"" + title + "\": (") != std::string::npos; }))
            << windows();
        EXPECT_EQ(seen().get("ctty").rfind("/dev/pts/", 0), 0u) << "not in a terminal of its own";
        kill(atoi(seen().get("pid").c_str()), SIGKILL);
        EXPECT_TRUE(eventually([&] { return windows().find(" \"" + title + "\": (") == std::string::npos; }));
    }
}

TEST_F(BareNameOnADesktop, BareStartOpensNoWindow)
{
    for (const char *name : names) {
        run_result r = start({"/b", "/wait", name}, x_env({"PROBE_EXIT=5"}));
        EXPECT_EQ(r.status, 5) << name << r.out << r.err;
        EXPECT_EQ(seen().get("ppid"), std::to_string(r.pid)) << name;
        EXPECT_EQ(seen().get("sid"), std::to_string(getsid(0))) << name;
        EXPECT_EQ(windows().find("XTerm"), std::string::npos) << name << ": a window was made";
    }
}

} // namespace
