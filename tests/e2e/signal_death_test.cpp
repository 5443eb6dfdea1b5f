/* A child of start /wait that a signal ends ends start by the same signal, as
 * a shell sees the program end when it runs it alone: $? still reads 128 + N,
 * start leaves no core dump of its own, and a shell loop of waited starts
 * stops at one Ctrl+C (bash goes on with the loop after a child that exited
 * with 130, and stops after one that died of SIGINT). */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "harness.h"

using namespace e2e;

namespace {

struct SignalDeath : ::testing::Test, probe_files {};

/* start /b /wait on a shell that kills itself with sig, with core dumps allowed: how start ended. */
int start_whose_child_dies_of(int sig, const std::string &dir)
{
    std::vector<std::string> argv = {start_exe(), "/b", "/wait", "/unix", "/bin/sh", "-c",
                                     "kill -" + std::to_string(sig) + " $$"};
    std::vector<char *> v = exec_vector(argv);
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit unlimited = {RLIM_INFINITY, RLIM_INFINITY};
        setrlimit(RLIMIT_CORE, &unlimited);
        if (chdir(dir.c_str()))
            _exit(126);
        execv(v[0], v.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

TEST_F(SignalDeath, StartEndsByTheSignalThatEndedItsChild)
{
    for (int sig : {SIGTERM, SIGINT, SIGKILL, SIGSEGV, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        int status = start_whose_child_dies_of(sig, tmp.path);
        ASSERT_TRUE(WIFSIGNALED(status)) << "start exited with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_FALSE(WCOREDUMP(status)) << "start dumped a core of its own";
    }
    /* a shell that exits with 130 is no signal's death: its code passes on */
    EXPECT_EQ(run_start({"/b", "/wait", "/unix", "/bin/sh", "-c", "exit 130"}).status, 130);
}

/* A pty's output until the shell on it ends or the text appears; the shell's status (-1 while it runs). */
int read_until(int master, pid_t shell, const std::string &text, std::string &out)
{
    int status = -1;
    bool ended = false;
    eventually(
        [&] {
            char buf[4096];
            struct pollfd p = {master, POLLIN, 0};
            while (poll(&p, 1, 0) > 0) {
                ssize_t got = read(master, buf, sizeof(buf));
                if (got <= 0)
                    break;
                out.append(buf, (size_t)got);
            }
            if (!ended && waitpid(shell, &status, WNOHANG) == shell)
                ended = true;
            return ended || out.find(text) != std::string::npos;
        });
    return ended ? status : -1;
}

TEST_F(SignalDeath, OneCtrlCStopsAShellLoopOfWaitedStarts)
{
    std::string loop = "for i in 1 2 3; do \"$0\" /b /wait \"$1\"; echo \"round $i\"; done; echo after";
    std::vector<std::string> argv = {"/bin/bash", "-c", loop, start_exe(), dos_name(probe_exe())};
    std::vector<char *> v = exec_vector(argv);
    int master;
    pid_t shell = forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(shell, 0) << strerror(errno);
    if (shell == 0) {
        setenv("PROBE_OUT", report.c_str(), 1);
        setenv("PROBE_SLEEP", "30", 1);
        execv(v[0], v.data());
        _exit(127);
    }
    ASSERT_TRUE(eventually([&] { return reported(); })) << "the first round's program did not start";
    ASSERT_EQ(write(master, "\003", 1), 1); /* Ctrl+C */
    std::string out;
    int status = read_until(master, shell, "round", out);
    if (status == -1) {
        kill(-shell, SIGKILL);
        waitpid(shell, &status, 0);
    }
    close(master);
    EXPECT_EQ(out.find("round"), std::string::npos) << "the loop went on after Ctrl+C:\n" << out;
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "the shell's status " << status;
}

} // namespace
