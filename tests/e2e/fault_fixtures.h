/* What the fault tests share: a fixture whose process is the subreaper of
 * what it starts, so that a process start leaves behind comes to it and can
 * be seen and collected; and whether another user may run a program. */
#ifndef START_TESTS_FAULT_FIXTURES_H
#define START_TESTS_FAULT_FIXTURES_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "harness.h"

namespace e2e {

/* Collects every ended child; returns how many. Never while a run is in flight: it would take
 * the run's own program. */
inline int reap_all()
{
    int n = 0;
    while (waitpid(-1, nullptr, WNOHANG) > 0)
        n++;
    return n;
}

struct subreaper_test : ::testing::Test, probe_files {
    void SetUp() override
    {
        reap_all();
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    }
    void TearDown() override
    {
        for (int pid : children_of(getpid()))
            if (running(pid))
                kill(pid, SIGKILL);
        eventually([] { return reap_all(), children_of(getpid()).empty(); });
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
};

/* Whether the given user may run the program (its directories may be private). */
inline bool may_run(int uid, const std::string &program)
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(setgid(uid) || setuid(uid) || access(program.c_str(), X_OK) ? 1 : 0);
    int status = 1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace e2e

#endif
