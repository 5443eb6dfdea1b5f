/* start /wait and the kill-on-close job its child runs in, as a user meets
 * them, with both guards of the job: the child tied to start by the kernel
 * (start itself) and the watchdog (start_faults, made to find no tie). start killed
 * takes its child with it; resource limits that leave no room for a watchdog
 * either keep kill-on-close or make its failure known; a waited child can be
 * stopped and continued and gets the signals sent to it; starts killed at
 * once leave no child behind, and the child starts with its caller's mask.
 *
 * The test is the subreaper of what it starts, so that a child start leaves
 * behind comes to it and is seen. */
#include <gtest/gtest.h>

#include <ctype.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "fault_fixtures.h"

using namespace e2e;

namespace {

/* The two ways kill-on-close is kept. */
struct guard_kind {
    const char *name;
    std::string exe;
    std::vector<std::string> env;
};

const std::vector<guard_kind> &guards()
{
    static const std::vector<guard_kind> kinds = {
        {"tied", start_exe(), {}},
        {"watchdog", START_FAULTS_EXE, {"KIVO_FAULT_NO_TIE=1"}},
    };
    return kinds;
}

std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string> &more)
{
    env.insert(env.end(), more.begin(), more.end());
    return env;
}

/* A field of /proc/<pid>/status, as a number (base 16 for the signal masks). */
unsigned long long status_field(int pid, const std::string &name, int base = 16)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(name + ":", 0) == 0)
            return std::stoull(line.substr(name.size() + 1), nullptr, base);
    return ~0ULL;
}

/* start has passed its job calls and waits for the child (a blocking wait, or a poll of its descriptor). */
bool waiting(int start)
{
    std::ifstream f("/proc/" + std::to_string(start) + "/wchan");
    std::string where;
    f >> where;
    return where == "do_wait" || where.rfind("poll", 0) == 0 || where == "do_sys_poll";
}

/* start has a watchdog among its children. */
bool watched(int start)
{
    for (int pid : children_of(start))
        if (proc(pid).comm == "job-watchdog")
            return true;
    return false;
}


bool stopped(int pid)
{
    char s = proc(pid).state;
    return s == 'T' || s == 't';
}

/* Collects the given process if it has come to us and ended; never start itself, which its run collects. */
void reap(int pid) { waitpid(pid, nullptr, WNOHANG); }

struct Job : subreaper_test {
    int reported_pid(const char *key) const { return atoi(read_probe(report).get(key).c_str()); }
};

/* A program run on a thread of the test; what it left running is killed
 * before the thread is joined. */
struct waiting_run {
    waiting_run(const std::string &exe, const std::vector<std::string> &args, const run_options &o)
        : thread([this, exe, args, o] { result = run(exe, args, o); })
    {
    }
    ~waiting_run()
    {
        for (int pid : leftovers)
            if (pid > 0)
                kill(pid, SIGKILL);
        if (thread.joinable())
            thread.join();
    }
    run_result &finish()
    {
        thread.join();
        return result;
    }
    run_result result;
    std::vector<int> leftovers;
    std::thread thread;
};

/* The resident part of the mapping of the program's code, from /proc/<pid>/smaps: {Rss, Size} in KiB. */
std::pair<long, long> code_resident(int pid, const std::string &program)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, name = program.substr(program.rfind('/') + 1);
    bool in_code = false;
    long size = -1, rss = -1;
    while (std::getline(f, line)) {
        bool header = !line.empty() && isxdigit((unsigned char)line[0]) && line.find(':') > line.find(' ');
        if (header)
            in_code = line.find(" r-xp ") != std::string::npos && line.size() >= name.size() &&
                      line.compare(line.size() - name.size(), name.size(), name) == 0;
        else if (in_code && line.rfind("Size:", 0) == 0)
            size = std::stol(line.substr(5));
        else if (in_code && line.rfind("Rss:", 0) == 0)
            rss = std::stol(line.substr(4));
    }
    return {rss, size};
}

/* A start that has waited a while has given its code's pages back (they come
 * back from its file when it runs again): most of its code is not resident
 * while it waits, and the child's end and code still come through. */
TEST_F(Job, AStartThatWaitsLongKeepsLittleOfItsCode)
{
    if (runs_start_exe())
        GTEST_SKIP() << "the PE runner's 32-bit layer keeps its code resident while it waits";
    waiting_run w(start_exe(), {"/b", "/wait", dos_name(probe_exe())}, probe_env({"PROBE_SLEEP=30", "PROBE_EXIT=6"}));
    ASSERT_TRUE(eventually([&] { return reported(); }));
    int start = reported_pid("ppid"), child = reported_pid("pid");
    w.leftovers = {start, child};
    std::pair<long, long> code;
    EXPECT_TRUE(eventually([&] {
        code = code_resident(start, start_exe());
        return code.second > 0 && code.first <= code.second / 4;
    }))
        << code.first << " KiB of " << code.second << " KiB of code resident";
    kill(child, SIGTERM);
    EXPECT_EQ(w.finish().status, -SIGTERM) << "start ends by its child's signal";
}

TEST_F(Job, KilledStartTakesItsChildWithIt)
{
    for (auto &g : guards())
        for (int sig : {SIGKILL, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(g.name) + ", signal " + std::to_string(sig));
            unlink(report.c_str());
            waiting_run w(g.exe, {"/b", "/wait", dos_name(probe_exe())}, probe_env(with(g.env, {"PROBE_SLEEP=30"})));
            ASSERT_TRUE(eventually([&] { return reported(); }));
            int start = reported_pid("ppid"), child = reported_pid("pid");
            w.leftovers = {start, child};
            ASSERT_TRUE(eventually([&] { return waiting(start); })) << "start does not wait";
            /* tied, the child is start's only child: no process watches it, nothing traces it */
            if (g.exe == start_exe()) {
                EXPECT_EQ(children_of(start), std::vector<int>{child});
                EXPECT_EQ(status_field(child, "TracerPid", 10), 0u);
            } else {
                EXPECT_TRUE(watched(start));
            }
            kill(start, sig);
            EXPECT_TRUE(eventually([&] { return reap(child), !running(child); })) << "the child outlived start";
            EXPECT_EQ(w.finish().status, -sig);
        }
}

TEST_F(Job, WithoutRoomForAWatchdogKillOnCloseHoldsOrItsFailureIsReported)
{
    /* owns no process: ulimit -u counts only start and its child. The limit counts a user's processes
     * machine-wide, so each run of the suite (the two of a tree may run at once, and other trees' beside
     * them) takes a user of its own. */
    const int user = 54321 + 2 * (int)(getpid() % 4096) + native_or_start_exe(0, 1);
    const struct {
        const char *limit;
        int uid;
    } limits[] = {{"ulimit -n 5", -1}, {"ulimit -u 2", user}};
    chmod(tmp.path.c_str(), 0777); /* the probe may write its report as that user */
    /* what the test runner left open would take the few descriptors there are */
    const std::string close_inherited =
        "for fd in $(cd /proc/$$/fd && echo *); do [ $fd -gt 2 ] && eval \"exec $fd>&-\"; done; ";
    for (auto &l : limits)
        for (auto &g : guards()) {
            SCOPED_TRACE(std::string(l.limit) + ", " + g.name);
            if (l.uid >= 0 && (getuid() != 0 || !may_run(l.uid, g.exe) || !may_run(l.uid, probe_exe()))) {
                ADD_FAILURE() << "cannot run as user " << l.uid << ": not root, or the build is private";
                continue;
            }
            if (l.uid < 0 && getenv("ASAN_OPTIONS")) /* the suite's sanitizer run */
                continue; /* the sanitizers' own checks need descriptors, and misreport without them */
            unlink(report.c_str());
            std::string err_file = tmp / "start.err";
            unlink(err_file.c_str());
            run_options o = probe_env(with(g.env, {"PROBE_SLEEP=30", "KIVODEBUG=warn+job,trace+job",
                                                   "START_ERR=" + err_file}));
            o.uid = l.uid;
            waiting_run w("/bin/bash",
                          {"-c", close_inherited + l.limit + " && exec \"$0\" \"$@\" 2>\"$START_ERR\"", g.exe, "/b",
                           "/wait", dos_name(probe_exe())},
                          o);
            ASSERT_TRUE(eventually([&] { return reported(); }));
            int start = reported_pid("ppid"), child = reported_pid("pid");
            w.leftovers = {start, child};
            ASSERT_TRUE(eventually([&] { return waiting(start); })) << "start does not wait";
            /* by now start has said whether the job took the child: only a child it took is awaited */
            bool taken = read_file(err_file).find("AssignProcessToJobObject -> TRUE") != std::string::npos;
            kill(start, SIGKILL);
            bool held = taken ? eventually([&] { return reap(child), !running(child); }) : (reap(child), !running(child));
            kill(child, SIGKILL);
            w.finish();
            std::string err = read_file(err_file);
            bool reported = !debug_lines(err, "warn:job:").empty() &&
                            err.find("AssignProcessToJobObject -> FALSE") != std::string::npos;
            EXPECT_TRUE(held || reported) << "the child outlived start, and nothing said so\n" << err;
            EXPECT_FALSE(held && reported) << err;
            if (g.exe == start_exe()) {
                EXPECT_TRUE(held) << "a tied child needs no descriptor and no process of its own\n" << err;
            }
        }
}

TEST_F(Job, AWaitedChildStopsAndContinues)
{
    const struct {
        const char *name;
        bool whole_group; /* Ctrl+Z and fg: start and the child together; else kill -STOP, -CONT of the child */
    } ways[] = {{"the terminal's stop and continue", true}, {"the child's alone", false}};
    for (auto &g : guards())
        for (auto &way : ways) {
            SCOPED_TRACE(std::string(g.name) + ", " + way.name);
            unlink(report.c_str());
            waiting_run w(g.exe, {"/b", "/wait", dos_name(probe_exe())},
                          probe_env(with(g.env, {"PROBE_SLEEP=2", "PROBE_EXIT=4"})));
            ASSERT_TRUE(eventually([&] { return reported(); }));
            int start = reported_pid("ppid"), child = reported_pid("pid");
            w.leftovers = {start, child};
            if (way.whole_group)
                kill(-start, SIGTSTP); /* the harness gives start a process group of its own */
            else
                kill(child, SIGSTOP);
            EXPECT_TRUE(eventually([&] { return stopped(child); })) << "the child did not stop";
            if (way.whole_group) {
                EXPECT_TRUE(eventually([&] { return stopped(start); })) << "start did not stop";
            } else
                EXPECT_FALSE(stopped(start));
            if (way.whole_group)
                kill(-start, SIGCONT);
            else
                kill(child, SIGCONT);
            EXPECT_TRUE(eventually([&] { return !stopped(child); })) << "the child did not continue";
            w.leftovers.clear();
            EXPECT_EQ(w.finish().status, 4);
        }
}

TEST_F(Job, SignalsToAWaitedChildReachIt)
{
    for (auto &g : guards())
        for (int sig : {SIGTERM, SIGINT, SIGUSR1, SIGKILL}) {
            SCOPED_TRACE(std::string(g.name) + ", signal " + std::to_string(sig));
            unlink(report.c_str());
            waiting_run w(g.exe, {"/b", "/wait", dos_name(probe_exe())},
                          probe_env(with(g.env, {"PROBE_SLEEP=30"})));
            ASSERT_TRUE(eventually([&] { return reported(); }));
            int start = reported_pid("ppid"), child = reported_pid("pid");
            w.leftovers = {start, child};
            kill(child, sig);
            EXPECT_TRUE(eventually([&] { return !running(child); }));
            w.leftovers = {start};
            EXPECT_EQ(w.finish().status, -sig) << "start ends by the signal that ended its child";
        }
}

/* start /b /wait on the probe, output to /dev/null, the signal mask given, run as the given user (-1: ours). */
pid_t spawn_start(const std::vector<std::string> &env, const sigset_t &mask, int uid = -1)
{
    std::vector<std::string> args = {start_exe(), "/b", "/wait", dos_name(probe_exe())};
    std::vector<char *> argv = exec_vector(args), envp = exec_vector(env);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        sigprocmask(SIG_SETMASK, &mask, nullptr);
        if (uid >= 0 && (setgroups(0, nullptr) || setgid(uid) || setuid(uid)))
            _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(126);
    }
    return pid;
}

/* Rounds of start /b /wait on a sleeping probe, each ended by signal_of(round) after delay_of(round)
 * microseconds: anywhere from before start runs to after its child is in the job. A child that start
 * left would have come to us, running: those are counted and killed. */
struct ended_rounds {
    int started = 0, left = 0;
};

ended_rounds end_starts(const std::string &report, int rounds, int uid, const std::function<int(int)> &signal_of,
                        const std::function<long(int)> &delay_of)
{
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "PROBE_SLEEP=30", "PROBE_OUT=" + report};
    sigset_t none;
    sigemptyset(&none);
    ended_rounds r;
    for (int i = 0; i < rounds; i++) {
        int sig = signal_of(i);
        unlink(report.c_str());
        pid_t start = spawn_start(env, none, uid);
        EXPECT_GT(start, 0);
        if (start <= 0)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(delay_of(i)));
        kill(start, sig);
        int status = 0;
        EXPECT_EQ(waitpid(start, &status, 0), start);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << i << ": status " << status;
        r.started += access(report.c_str(), F_OK) == 0;
        auto live = [] {
            reap_all();
            for (int pid : children_of(getpid()))
                if (running(pid))
                    return true;
            return false;
        };
        if (!eventually([&] { return !live(); })) {
            r.left++;
            for (int pid : children_of(getpid()))
                kill(pid, SIGKILL);
        }
    }
    reap_all();
    return r;
}

TEST_F(Job, StartsEndedAtOnceLeaveNoChildOutsideTheirJob)
{
    std::mt19937 random(12345);
    ended_rounds r = end_starts(
        report, 300, -1, [](int i) { return i % 2 ? SIGTERM : SIGHUP; }, [&](int) { return random() % 3000; });
    EXPECT_EQ(r.left, 0) << "of " << r.started << " children started";
}

TEST_F(Job, TheChildStartsWithItsCallersSignalMask)
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGUSR2);
    pid_t start = spawn_start({"PATH=/usr/bin:/bin", "PROBE_SLEEP=1", "PROBE_OUT=" + report}, mask);
    ASSERT_TRUE(eventually([&] { return reported(); }));
    int child = reported_pid("pid");
    EXPECT_EQ(status_field(child, "SigBlk"), 1ULL << (SIGUSR2 - 1)) << "the held signals reached the child";
    EXPECT_EQ(status_field(child, "SigIgn"), status_field(getpid(), "SigIgn"));
    int status = 0;
    ASSERT_EQ(waitpid(start, &status, 0), start);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace

namespace {

TEST_F(Job, StartsKilledAtAnyMomentLeaveNoChild)
{
    /* as root, and as an ordinary user: the tie asks for no privilege */
    std::vector<int> users = {-1};
    if (getuid() == 0)
        users.push_back(native_or_start_exe(54323, 54324));
    chmod(tmp.path.c_str(), 0777);
    std::mt19937 random(4321);
    for (int uid : users) {
        SCOPED_TRACE(uid < 0 ? "our own user" : "user " + std::to_string(uid));
        if (uid >= 0 && (!may_run(uid, start_exe()) || !may_run(uid, probe_exe()))) {
            ADD_FAILURE() << "user " << uid << " cannot run the build: it is private";
            continue;
        }
        /* most rounds within the first 3 ms, one in four within 30 ms */
        ended_rounds r = end_starts(
            report, 200, uid, [](int) { return SIGKILL; },
            [&](int i) { return i % 4 ? random() % 3000 : random() % 30000; });
        EXPECT_EQ(r.left, 0) << "children left running, of " << r.started << " that started";
    }
}

/* Nothing attaches to the waited child: it can be traced and debugged as when it runs alone. */
TEST_F(Job, AWaitedChildIsLeftToItsDebuggers)
{
    waiting_run w(start_exe(), {"/b", "/wait", dos_name(probe_exe())}, probe_env({"PROBE_SLEEP=30"}));
    ASSERT_TRUE(eventually([&] { return reported(); }));
    int start = reported_pid("ppid"), child = reported_pid("pid");
    w.leftovers = {start, child};
    EXPECT_EQ(read_probe(report).get("tracer"), "0");
    /* a debugger's attach (strace -p, gdb -p), and its detach from the stop */
    ASSERT_EQ(ptrace(PTRACE_ATTACH, child, nullptr, nullptr), 0) << strerror(errno);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, __WALL), child);
    EXPECT_TRUE(WIFSTOPPED(status)) << status;
    EXPECT_EQ(status_field(child, "TracerPid", 10), (unsigned long long)getpid());
    EXPECT_EQ(ptrace(PTRACE_DETACH, child, nullptr, nullptr), 0) << strerror(errno);
    kill(child, SIGKILL);
    w.leftovers = {start};
    w.finish();

    /* a program that looks for a debugger by asking to be traced itself */
    unlink(report.c_str());
    run_result r = run_start({"/b", "/wait", dos_name(probe_exe())}, probe_env({"PROBE_TRACEME=1"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_probe(report).get("traceme"), "0") << "a debugger seemed to be attached";
}

/* A debugger that traces the program sees its end first, and gives it to start only once it has
 * collected it itself: start waits for that and passes the program's code on. (Taking the end as
 * seen and reading the status at once found none there: start ended at once with 3, the low bits
 * of STILL_ACTIVE, saying nothing, while the debugger still held the program's end.) */
TEST_F(Job, AProgramsEndThatItsDebuggerHoldsStillGivesStartItsCode)
{
    waiting_run w(start_exe(), {"/b", "/wait", dos_name(probe_exe())}, probe_env({"PROBE_SLEEP=1", "PROBE_EXIT=7"}));
    ASSERT_TRUE(eventually([&] { return reported(); }));
    int start = reported_pid("ppid"), child = reported_pid("pid");
    w.leftovers = {start, child};
    ASSERT_EQ(ptrace(PTRACE_SEIZE, child, nullptr, nullptr), 0) << strerror(errno);
    ASSERT_TRUE(eventually([&] { return waiting(start); })) << "start does not wait";
    /* the program ends after its sleep; its end waits for us, its tracer, while start has seen it end */
    ASSERT_TRUE(eventually([&] { return proc(child).state == 'Z'; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(running(start)) << "start ended before the debugger let the program's end go";
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, __WALL), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    w.leftovers = {start};
    run_result &r = w.finish();
    EXPECT_EQ(r.status, 7) << r.err;
}

/* A child that takes signals owes start nothing for them: it goes on while start is stopped. */
TEST_F(Job, ASignalHeavyChildRunsOnWhileStartIsStopped)
{
    std::string go = tmp / "go";
    waiting_run w(start_exe(), {"/b", "/wait", dos_name(probe_exe())},
                  probe_env({"PROBE_SIGNALS=20000", "PROBE_GO=" + go, "PROBE_EXIT=5"}));
    int start = 0;
    ASSERT_TRUE(eventually([&] {
        for (int pid : children_of(getpid()))
            if (proc(pid).exists && waiting(pid))
                start = pid;
        return start != 0;
    })) << "start does not wait";
    w.leftovers = {start};
    kill(start, SIGSTOP);
    EXPECT_TRUE(eventually([&] { return stopped(start); }));
    write_file(go, "");
    EXPECT_TRUE(eventually([&] { return reported(); })) << "the child stalled while start was stopped";
    kill(start, SIGCONT);
    w.leftovers.clear();
    EXPECT_EQ(w.finish().status, 5);
    EXPECT_EQ(read_probe(report).get("signals"), "20000");
}

/* Set-user-id and capability programs keep their privileges wherever in the
 * child's chain of execs they come, for a user who is not root; one named
 * directly is guarded by a watchdog, since its privileges untie it. */
TEST_F(Job, PrivilegedProgramsKeepTheirPrivilegesAnywhereInTheChain)
{
    if (getuid() != 0)
        GTEST_SKIP() << "making a set-user-id program for another user needs root";
    const int user = native_or_start_exe(54325, 54326);
    chmod(tmp.path.c_str(), 0755);
    std::string setuid_probe = tmp / "setuid-probe", caps_probe = tmp / "caps-probe";
    write_file(setuid_probe, read_file(probe_exe()), 04755);
    chmod(setuid_probe.c_str(), 04755);
    bool caps = system(("cp " + probe_exe() + " " + caps_probe + " && setcap cap_net_raw+ep " + caps_probe +
                        " 2>/dev/null").c_str()) == 0;
    std::string script = tmp / "runs-it";
    write_file(script, "#!/bin/sh\nexec " + setuid_probe + "\n", 0755);
    int fd = open(report.c_str(), O_CREAT | O_WRONLY, 0666);
    close(fd);
    chmod(tmp.path.c_str(), 0777); /* the report's directory, for the probe as that user */
    if (!may_run(user, start_exe()) || !may_run(user, setuid_probe))
        GTEST_SKIP() << "user " << user << " cannot run the build: it is private";
    const struct {
        const char *how;
        std::vector<std::string> command;
    } chains[] = {
        {"named directly", {setuid_probe}},
        {"through env", {"/usr/bin/env", setuid_probe}},
        {"through nice", {"/usr/bin/nice", setuid_probe}},
        {"a script's exec", {script}},
        {"a shell's last command", {"/bin/bash", "-c", setuid_probe}},
    };
    for (auto &c : chains) {
        SCOPED_TRACE(c.how);
        unlink(report.c_str());
        std::vector<std::string> args = {"/b", "/wait", "/unix"};
        args.insert(args.end(), c.command.begin(), c.command.end());
        run_options o = probe_env({"KIVODEBUG=trace+job"});
        o.uid = user;
        run_result r = run_start(args, o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_probe(report).get("euid"), "0") << "the set-user-id bit was lost";
        if (c.command.size() == 1 && c.command[0] == setuid_probe) {
            EXPECT_NE(r.err.find("gains privileges at its exec: a watchdog guards it"), std::string::npos) << r.err;
        }
    }
    if (!caps) {
        ADD_FAILURE() << "setcap is missing (Debian's libcap2-bin)";
        return;
    }
    unlink(report.c_str());
    run_options o = probe_env();
    o.uid = user;
    run_result r = run_start({"/b", "/wait", "/unix", "/usr/bin/env", caps_probe}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_probe(report).get("capeff"), "0000000000000000") << "the file capability was lost";
}

} // namespace

namespace {

/* start_faults stopped in the moment between the child's creation and its job
 * (KIVO_FAULT_STOP_AFTER_CREATE), then killed: the child goes with it before
 * it has run anything, tied to start or, with no tie (KIVO_FAULT_NO_TIE), by
 * its channel's end. */
TEST_F(Job, AStartKilledBeforeItsJobTakesItsChildUnrun)
{
    for (bool tie : {true, false}) {
        SCOPED_TRACE(tie ? "tied" : "no tie");
        unlink(report.c_str());
        std::vector<std::string> env = {"PROBE_SLEEP=30", "KIVO_FAULT_STOP_AFTER_CREATE=1"};
        if (!tie)
            env.push_back("KIVO_FAULT_NO_TIE=1");
        waiting_run w(START_FAULTS_EXE, {"/b", "/wait", dos_name(probe_exe())}, probe_env(env));
        int start = 0;
        ASSERT_TRUE(eventually([&] {
            for (int pid : children_of(getpid()))
                if (stopped(pid))
                    start = pid;
            return start != 0;
        })) << "start did not stop after CreateProcessW";
        std::vector<int> created = children_of(start);
        EXPECT_EQ(created.size(), 1u);
        w.leftovers = created;
        kill(start, SIGKILL);
        EXPECT_EQ(w.finish().status, -SIGKILL);
        for (int child : created)
            EXPECT_TRUE(eventually([&] { return reap(child), !running(child); })) << "the child outlived start";
        EXPECT_FALSE(reported()) << "the child ran";
    }
}

} // namespace
