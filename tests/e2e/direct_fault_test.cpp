/* The direct route under faults: signals to a waiting start, start killed
 * outright (its job must end the child, not the grandchild), a start that does
 * not wait, and the job's watchdog leaving nothing behind (start_faults, made
 * to find no tie to start, so that the watchdog guards). */
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "harness.h"

using namespace e2e;

namespace {


int watchdog_of(int start_pid)
{
    for (int pid : children_of(start_pid))
        if (proc(pid).comm == "job-watchdog")
            return pid;
    return 0;
}

bool ignores_sigint(int pid)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind("SigIgn:", 0) == 0)
            return std::stoull(line.substr(7), nullptr, 16) & (1ULL << (SIGINT - 1));
    return false;
}

std::string link_of(int pid, const std::string &fd)
{
    char buf[256];
    ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/" + fd).c_str(), buf, sizeof(buf));
    return n > 0 ? std::string(buf, n) : "";
}

/* start run on a thread of the test; whatever the test left running is
 * killed (by the pids the probe reported) before the thread is joined. */
struct background_start {
    template <class F> explicit background_start(F f) : thread([this, f] { result = f(); }) {}
    ~background_start()
    {
        for (int pid : leftovers)
            if (pid > 0)
                kill(pid, SIGKILL);
        thread.join();
    }
    run_result &finish()
    {
        thread.join();
        thread = std::thread([] {});
        return result;
    }
    run_result result;
    std::vector<int> leftovers;
    std::thread thread;
};

struct DirectFaults : ::testing::Test, probe_files {
    int reported_pid(const char *key) const { return atoi(read_probe(report).get(key).c_str()); }
};

TEST_F(DirectFaults, SigintDuringWaitDoesNotEndStart)
{
    background_start bg([&] {
        return run_start({"/wait", dos_name(probe_exe())}, probe_env({"PROBE_SLEEP=1", "PROBE_EXIT=5"}));
    });
    ASSERT_TRUE(eventually([&] { return reported(); }));
    int start_pid = reported_pid("ppid");
    bg.leftovers = {reported_pid("pid")};
    EXPECT_TRUE(eventually([&] { return ignores_sigint(start_pid); }));
    kill(start_pid, SIGINT);
    bg.leftovers.clear();
    run_result &r = bg.finish();
    EXPECT_EQ(r.status, 5) << r.out << r.err;
}

TEST_F(DirectFaults, KilledStartTakesTheChildButNotTheGrandchild)
{
    /* tied to start by the kernel, and watched by a watchdog (start_faults made to find no tie) */
    for (bool watched : {false, true}) {
        SCOPED_TRACE(watched ? "watchdog" : "tied");
        unlink(report.c_str());
        std::vector<std::string> env = {"PROBE_SLEEP=30", "PROBE_GRANDCHILD=1"};
        if (watched)
            env.push_back("KIVO_FAULT_NO_TIE=1");
        background_start bg([&] {
            return run(watched ? START_FAULTS_EXE : start_exe(), {"/wait", dos_name(probe_exe())}, probe_env(env));
        });
        ASSERT_TRUE(eventually([&] { return reported(); }));
        int start_pid = reported_pid("ppid"), child = reported_pid("pid"), grandchild = reported_pid("grandchild");
        bg.leftovers = {start_pid, child, grandchild};
        if (watched) {
            ASSERT_TRUE(eventually([&] { return watchdog_of(start_pid) != 0; })) << "no watchdog";
        }
        kill(start_pid, SIGKILL);
        EXPECT_TRUE(eventually([&] { return !running(child); })) << "the child outlived start";
        EXPECT_TRUE(running(grandchild)) << "the grandchild was killed with the job";
        kill(child, SIGKILL); /* so that a failure above does not keep the reader waiting */
        kill(grandchild, SIGKILL);
        bg.leftovers.clear();
        run_result &r = bg.finish(); /* the child held start's output open: its end is the reader's end of file */
        EXPECT_EQ(r.status, -SIGKILL);
    }
}

TEST_F(DirectFaults, WatchdogHoldsNoOutputAndLeavesNothingBehind)
{
    background_start bg([&] {
        return run(START_FAULTS_EXE, {"/wait", dos_name(probe_exe())},
                   probe_env({"PROBE_SLEEP=1", "PROBE_EXIT=6", "KIVO_FAULT_NO_TIE=1"}));
    });
    ASSERT_TRUE(eventually([&] { return reported(); }));
    int start_pid = reported_pid("ppid");
    bg.leftovers = {reported_pid("pid")};
    int watchdog = 0;
    ASSERT_TRUE(eventually([&] { return (watchdog = watchdog_of(start_pid)) != 0; }));
    proc_info w = proc(watchdog);
    EXPECT_EQ(w.pgid, watchdog) << "the watchdog must be out of the terminal's reach";
    std::string out = link_of(start_pid, "1"), err = link_of(start_pid, "2");
    std::vector<std::string> fds;
    if (DIR *d = opendir(("/proc/" + std::to_string(watchdog) + "/fd").c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                fds.push_back(e->d_name);
        closedir(d);
    }
    EXPECT_EQ(fds.size(), 2u) << "the job's pipe and the child's pidfd only";
    for (auto &fd : fds) {
        EXPECT_NE(link_of(watchdog, fd), out);
        EXPECT_NE(link_of(watchdog, fd), err);
    }
    bg.leftovers.clear();
    run_result &r = bg.finish();
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_FALSE(proc(watchdog).exists) << "the watchdog is left over";
}

TEST_F(DirectFaults, WithoutWaitStartReturnsWhileTheChildRuns)
{
    /* output to files, so that the harness does not wait for the child's end */
    run_result r = run("/bin/sh",
                       {"-c", "exec \"$0\" \"$@\" >\"$OUT\" 2>&1", start_exe(), dos_name(probe_exe()), "arg"},
                       probe_env({"PROBE_SLEEP=20", "OUT=" + tmp / "out"}));
    EXPECT_EQ(r.status, 0) << read_file(tmp / "out");
    ASSERT_TRUE(eventually([&] { return reported(); })) << read_file(tmp / "out");
    int child = reported_pid("pid");
    EXPECT_TRUE(running(child));
    EXPECT_EQ(read_probe(report).args(), (std::vector<std::string>{probe_exe(), "arg"}));
    kill(child, SIGKILL);
}

} // namespace
