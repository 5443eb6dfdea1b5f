/* start under faults, as a user meets them: allocations that fail (through
 * start_faults, the test build whose allocations can be made to fail), a child
 * that cannot be executed, PATH directories that cannot be read or are gone,
 * an output that is closed, full or has no reader, thousands of debug
 * switches, a 100,000-character argument, start killed while it waits, and a
 * thousand starts in a row that must leave nothing behind.
 *
 * The test is the subreaper of what it starts, so that a process start leaves
 * behind comes to it and can be seen and collected. */
#include <gtest/gtest.h>

#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "fault_fixtures.h"

using namespace e2e;

namespace {

const std::string out_of_memory = start_failure("Not enough memory.");
const std::string not_found = start_failure("File not found.");
const std::string failure_prefix = start_failure("").substr(0, start_failure("").size() - 1);

int open_fds()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/fd")) {
        while (struct dirent *e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
        n--; /* the directory's own */
    }
    return n;
}

/* Collects the given process if it is our zombie. */
void reap(int pid)
{
    if (pid > 0)
        waitpid(pid, nullptr, WNOHANG);
}

struct Faults : subreaper_test {};

/* ---- allocations ---- */

struct alloc_scenario {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int status;              /* without faults */
    std::string out;         /* without faults */
    std::vector<std::string> pieces; /* of out, one write each */
    int checked;             /* the allocations whose failure start reports */
};

TEST_F(Faults, EveryAllocationThatFailsIsReportedAsOutOfMemory)
{
    /* a program that the search finds with an extension of PATHEXT */
    write_file(tmp / "tool.exe", read_file(probe_exe()), 0755);
    const std::string failure_103 = failure_prefix.substr(0, failure_prefix.size() - 2);
    alloc_scenario scenarios[] = {
        /* the title, the parameters, the found path, the attribute list, the command line */
        {"direct", {"/wait", "\"A title\"", "/machine", "amd64", dos_name(tmp / "tool"), "x y", "z"},
         {"PROBE_EXIT=7"}, 7, "", {}, 5},
        /* the parameters, the DOS name, its directory, the command line */
        {"unix name", {"/wait", "/unix", probe_exe(), "arg"}, {"PROBE_EXIT=7"}, 7, "", {}, 4},
        /* the parameters, the PATHEXT copy, the candidate's name; then the report */
        {"shell retry", {"kivo-no-such-program"}, {"PATHEXT=.com;.exe"}, 1, not_found,
         {failure_103, ": ", "File not found.", "\n"}, 3},
        /* only the help text's conversion */
        {"help", {"/?"}, {}, 1, "", {}, 0},
    };
    for (auto &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        run_options o = probe_env(sc.env);
        run_result normal = run(START_FAULTS_EXE, sc.args, o);
        ASSERT_EQ(normal.status, sc.status) << normal.out << normal.err;
        if (sc.pieces.empty() && sc.out.empty())
            sc.out = normal.out;
        if (sc.pieces.empty() && !sc.out.empty())
            sc.pieces = {sc.out};
        ASSERT_EQ(normal.out, sc.out);

        int reports = 0, failed = 0;
        for (int n = 1; n <= 32; n++) {
            SCOPED_TRACE("allocation " + std::to_string(n));
            unlink(report.c_str());
            run_options f = o;
            f.set_env.push_back("KIVO_FAULT_ALLOC=" + std::to_string(n));
            run_result r = run(START_FAULTS_EXE, sc.args, f);
            if (r.err.find("fault: allocation " + std::to_string(n) + " failed") == std::string::npos) {
                /* past the last allocation: the run is the normal one */
                EXPECT_EQ(r.status, sc.status) << r.err;
                EXPECT_EQ(r.out, sc.out);
                break;
            }
            failed++;
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            if (r.out == out_of_memory) {
                reports++;
                EXPECT_FALSE(reported()) << "the child ran all the same";
                continue;
            }
            /* the conversion buffer of one write: that piece alone is lost */
            bool one_piece_lost = false;
            for (size_t k = 0; k < sc.pieces.size(); k++) {
                std::string rest;
                for (size_t j = 0; j < sc.pieces.size(); j++)
                    if (j != k)
                        rest += sc.pieces[j];
                one_piece_lost |= r.out == rest;
            }
            EXPECT_TRUE(one_piece_lost) << r.out;
        }
        EXPECT_EQ(reports, sc.checked);
        EXPECT_EQ(failed, sc.checked + (int)sc.pieces.size());

        /* every allocation from the first on fails: nothing can be written, yet it ends with 1 */
        run_options all = o;
        all.set_env.push_back("KIVO_FAULT_ALLOC=1+");
        run_result r = run(START_FAULTS_EXE, sc.args, all);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Faults, EveryAllocationOfTheLayerThatFailsEndsCleanly)
{
    const std::string probe = dos_name(probe_exe());
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
    } scenarios[] = {
        {"help", {"/?"}, 1},
        {"direct", {"/wait", "\"t\"", "/machine", "amd64", probe, "a"}, 7},
        {"traced", {"/wait", probe, "a"}, 7},
        {"not found", {"kivo-no-such-program"}, 1},
    };
    for (auto &sc : scenarios) {
        SCOPED_TRACE(sc.name);
        run_options o = probe_env({"PROBE_EXIT=7"});
        if (std::string(sc.name) == "traced")
            o.set_env.push_back("KIVODEBUG=+all");
        int n = 1;
        for (; n <= 500; n++) {
            run_options f = o;
            f.set_env.push_back("KIVO_FAULT_LAYER_ALLOC=" + std::to_string(n));
            run_result r = run(START_FAULTS_EXE, sc.args, f);
            if (r.err.find("fault: allocation " + std::to_string(n) + " failed") == std::string::npos) {
                EXPECT_EQ(r.status, sc.status) << r.err.substr(0, 500);
                break;
            }
            if (n == 1) {
                /* the argument vector: the program cannot run */
                EXPECT_EQ(r.status, 255);
                EXPECT_EQ(r.out, "");
                continue;
            }
            /* the fault is borne or reported, never a crash or a hang */
            EXPECT_TRUE(r.status == sc.status || r.status == 1) << "allocation " << n << ": " << r.status << "\n"
                                                              << r.out << r.err.substr(0, 500);
        }
        EXPECT_LT(n, 500) << "more allocations than expected";
    }
}

/* ---- children that cannot run, directories that cannot be read ---- */

TEST_F(Faults, ChildThatCannotBeExecutedIsAStartFailure)
{
    std::string probe_image = read_file(probe_exe());
    const struct {
        const char *name;
        std::string content;
        int mode;
        std::string system_text; /* "%1" stands for the file's DOS name */
    } cases[] = {
        {"not-executable", probe_image, 0644, "Access denied."},
        {"truncated", probe_image.substr(0, 200), 0755, "Bad EXE format for %1."},
        {"interpreter-is-no-program", "#!/etc/passwd\n", 0755, "Access denied."},
        {"interpreter-missing", "#!/kivo/no/such/shell\n", 0755, "Bad EXE format for %1."},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = tmp / c.name;
        write_file(file, c.content, c.mode);
        std::string text = c.system_text;
        if (size_t at = text.find("%1"); at != std::string::npos)
            text.replace(at, 2, dos_name(file));
        run_result r = run_start({"/wait", dos_name(file)}, probe_env());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, start_failure(text));
    }
}

TEST_F(Faults, PathDirectoriesThatCannotBeReadOrAreGoneAreSkipped)
{
    /* root reads every directory: the search then runs as an ordinary user */
    int uid = geteuid() == 0 ? 65534 : -1;
    if (uid >= 0 && !may_run(uid, start_exe()))
        GTEST_SKIP() << "user " << uid << " may not run " << start_exe();
    chmod(tmp.path.c_str(), 0755);
    std::string out = tmp / "out";
    mkdir(out.c_str(), 0777);
    chmod(out.c_str(), 0777);
    std::string report_file = out + "/report";
    std::string probe_image = read_file(probe_exe());
    for (auto dir : {"closed", "unsearchable", "good"})
        mkdir((tmp / dir).c_str(), 0755);
    write_file(tmp / "closed/tool.exe", probe_image, 0755);
    write_file(tmp / "unsearchable/tool.exe", probe_image, 0755);
    write_file(tmp / "good/tool.exe", probe_image, 0711); /* others may run it, not read it */
    chmod((tmp / "closed").c_str(), 0);
    chmod((tmp / "unsearchable").c_str(), 0644);
    write_file(tmp / "a-file", "", 0644);
    ASSERT_EQ(symlink((tmp / "nowhere").c_str(), (tmp / "dangling").c_str()), 0);

    std::string path;
    for (auto dir : {"missing", "a-file", "dangling", "closed", "unsearchable", "good"})
        path += tmp / dir + ":";
    path += "/usr/bin:/bin";

    run_options o;
    o.set_env = {"PATH=" + path, "PROBE_OUT=" + report_file, "PROBE_EXIT=4"};
    o.uid = uid;
    o.cwd = out;
    run_result r = run_start({"/wait", "tool", "arg"}, o);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(read_probe(report_file).args(), (std::vector<std::string>{tmp / "good/tool.exe", "arg"}));

    /* the current directory, the first of the search, is gone */
    unlink(report_file.c_str());
    std::string gone = out + "/gone";
    mkdir(gone.c_str(), 0777);
    chmod(gone.c_str(), 0777);
    run_options g = o;
    g.cwd = "";
    r = run("/bin/sh", {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$0\" /wait tool arg", start_exe(), gone}, g);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(read_probe(report_file).args(), (std::vector<std::string>{tmp / "good/tool.exe", "arg"}));

    chmod((tmp / "closed").c_str(), 0755);
    chmod((tmp / "unsearchable").c_str(), 0755);
}

/* ---- output that cannot be written ---- */

/* start with the given descriptor (1 or 2) the write end of a pipe whose
 * reader has gone; the other one goes to /dev/null. */
int run_with_broken_pipe(const std::vector<std::string> &args, int fd = 1, const std::vector<std::string> &env = {})
{
    int p[2];
    if (pipe(p))
        return -1000;
    close(p[0]);
    std::vector<char *> argv;
    std::string exe = start_exe();
    argv.push_back(exe.data());
    std::vector<std::string> copy = args, env_copy = env;
    for (auto &a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(fd == 1 ? p[1] : null, 1);
        dup2(fd == 2 ? p[1] : null, 2);
        for (auto &e : env_copy)
            putenv(e.data());
        execv(exe.c_str(), argv.data());
        _exit(126);
    }
    close(p[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST_F(Faults, OutputThatCannotBeWrittenChangesOnlyTheOutput)
{
    const std::string probe = dos_name(probe_exe());
    const struct {
        std::vector<std::string> args;
        int status;
        const char *hint; /* the one err line after the failure, "": none */
    } runs[] = {
        {{"/?"}, 1, ""},
        {{"kivo-no-such-program"}, 1, ":err:start:search_path L\"kivo-no-such-program\" is no program or document"},
        {{"/wait", probe}, 0, ""},
    };
    for (auto &c : runs) {
        for (std::string where : {"-", "/dev/full"}) {
            SCOPED_TRACE(c.args[0] + " to " + where);
            run_options o = probe_env();
            o.stdout_path = where;
            run_result r = run_start(c.args, o);
            EXPECT_EQ(r.status, c.status) << r.err;
            if (*c.hint) {
                EXPECT_NE(r.err.find(c.hint), std::string::npos) << r.err;
                EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            } else {
                EXPECT_EQ(r.err, "");
            }
        }
        SCOPED_TRACE(c.args[0] + " to a pipe without reader");
        EXPECT_EQ(run_with_broken_pipe(c.args), c.status);
    }
}

TEST_F(Faults, ClosedStandardDescriptorsAreNotTakenByWhatStartOpens)
{
    /* the job's pipe once took stderr, and the diagnostics written there ended the child */
    for (const char *debug : {"", "+all"}) {
        SCOPED_TRACE(debug);
        unlink(report.c_str());
        run_options o = probe_env({std::string("KIVODEBUG=") + debug, "PROBE_EXIT=5", "PROBE_SLEEP=0.2"});
        run_result r = run("/bin/sh", {"-c", "exec \"$0\" /wait \"$1\" <&- >&- 2>&-", start_exe(), dos_name(probe_exe())}, o);
        EXPECT_EQ(r.status, 5);
        EXPECT_TRUE(reported());
    }
}

TEST_F(Faults, DiagnosticsWithoutReaderChangeNothing)
{
    const struct {
        std::vector<std::string> args;
        const char *debug;
        int status;
    } runs[] = {
        {{"/x"}, "", 1}, /* the err message of an unknown option */
        {{"kivo-no-such-program"}, "trace+start", 1},
        {{"/wait", dos_name(probe_exe())}, "+all", 5},
    };
    for (auto &c : runs) {
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(run_with_broken_pipe(c.args, 2, {std::string("KIVODEBUG=") + c.debug, "PROBE_EXIT=5"}), c.status);
    }

    /* and what start runs meets a pipe without reader as usual */
    std::string seen = tmp / "sigign";
    run_result r = run_start({"/wait", "Z:\\bin\\sh", "-c", "grep ^SigIgn /proc/self/status >\"$0\"", seen});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string line = read_file(seen);
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    EXPECT_FALSE(std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGPIPE - 1))) << line;
}

/* ---- large inputs ---- */

TEST_F(Faults, ThousandsOfDebugSwitches)
{
    std::string many;
    for (int i = 0; i < 5000; i++)
        many += (i % 3 ? "+ch" : "warn-ch") + std::to_string(i * 7919 % 5000) + ",";
    const struct {
        std::string value;
        size_t traces; /* of the path search */
    } cases[] = {
        {many + "trace+start", 1},
        {"trace+start," + many + "-start", 0},
        {"trace+" + std::string(100000, 'x') + ",trace+start", 1}, /* a name too long is skipped */
        {std::string(50000, ',') + "trace+start" + std::string(50000, ','), 1},
    };
    for (auto &c : cases) {
        run_options o;
        o.set_env = {"KIVODEBUG=" + c.value};
        run_result r = run_start({"kivo-no-such-program"}, o);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, not_found);
        EXPECT_EQ(debug_lines(r.err, "trace:start:search_path").size(), c.traces) << r.err.substr(0, 500);
    }
}

TEST_F(Faults, ArgumentOf100000CharactersReachesTheChildIntact)
{
    /* blanks, quotes and runs of backslashes, so that the quoting is at work all along */
    const std::string unit = "a b\"c\\\\\"d\\ e\t\\";
    std::string big;
    while (big.size() < 100000)
        big += unit;
    big.resize(100000);
    std::string plain(100000, 'x');
    run_result r = run_start({"/wait", dos_name(probe_exe()), big, "", plain}, probe_env({"PROBE_EXIT=3"}));
    ASSERT_EQ(r.status, 3) << r.out.substr(0, 300) << r.err.substr(0, 300);
    std::vector<std::string> args = read_probe(report).args();
    ASSERT_EQ(args.size(), 4u);
    EXPECT_TRUE(args[1] == big) << "the argument changed on the way";
    EXPECT_EQ(args[2], "");
    EXPECT_TRUE(args[3] == plain);

    /* and as the title, which the child does not see */
    r = run_start({"/wait", "\"" + plain + "\"", dos_name(probe_exe()), "x"}, probe_env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_probe(report).args().size(), 2u);
}

/* ---- start killed while it waits ---- */

class KilledWhileWaiting : public Faults, public ::testing::WithParamInterface<int> {};

TEST_P(KilledWhileWaiting, TheChildEndsAndNoWatchdogIsLeft)
{
    int sig = GetParam();
    run_result r;
    /* the watchdog only guards where a child cannot be tied to start: start_faults is made to find no tie */
    std::thread waiter([&] {
        r = run(START_FAULTS_EXE, {"/wait", dos_name(probe_exe())},
                probe_env({"PROBE_SLEEP=60", "KIVO_FAULT_NO_TIE=1"}));
    });
    int start_pid = 0, child = 0, watchdog = 0;
    bool up = eventually([&] { return reported(); });
    if (up) {
        start_pid = atoi(read_probe(report).get("ppid").c_str());
        child = atoi(read_probe(report).get("pid").c_str());
        up = eventually([&] {
            for (int pid : children_of(start_pid))
                if (proc(pid).comm == "job-watchdog")
                    watchdog = pid;
            return watchdog != 0;
        });
        kill(start_pid, sig);
    }
    waiter.join(); /* the child holds start's output: its end is the reader's end of file */
    ASSERT_TRUE(up) << "no child or no watchdog";
    EXPECT_EQ(r.status, -sig);
    EXPECT_TRUE(eventually([&] { return reap(child), !running(child); })) << "the child outlived start";
    EXPECT_TRUE(eventually([&] { return reap(watchdog), !running(watchdog); })) << "the watchdog is left over";
    for (int pid : children_of(getpid()))
        EXPECT_NE(proc(pid).comm, "job-watchdog") << pid;
}

INSTANTIATE_TEST_SUITE_P(Signals, KilledWhileWaiting, ::testing::Values(SIGKILL, SIGTERM, SIGHUP),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGKILL ? "SIGKILL"
                                                : info.param == SIGTERM ? "SIGTERM"
                                                                        : "SIGHUP");
                         });

/* ---- many starts ---- */

TEST_F(Faults, AThousandStartsLeaveNoProcessOrDescriptor)
{
    const std::string probe = dos_name(probe_exe());
    int fds = open_fds();
    int without_wait = 0, collected = 0;
    for (int i = 0; i < 1000; i++) {
        bool wait = i % 2 == 0;
        run_options o;
        o.set_env = {"PROBE_EXIT=" + std::to_string(i % 100)};
        run_result r = run_start(wait ? std::vector<std::string>{"/b", "/wait", probe} : std::vector<std::string>{"/b", probe}, o);
        ASSERT_EQ(r.status, wait ? i % 100 : 0) << i << r.out << r.err;
        without_wait += !wait;
        collected += reap_all();
    }
    /* each child of a start that did not wait comes to us once it and its start have ended */
    EXPECT_TRUE(eventually([&] {
        collected += reap_all();
        return collected >= without_wait && children_of(getpid()).empty();
    }));
    EXPECT_EQ(collected, without_wait) << "processes other than the children were left over";
    EXPECT_EQ(open_fds(), fds);
}

} // namespace
