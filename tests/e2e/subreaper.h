/* Tests whose process is the subreaper of what they start, so that a process
 * start leaves behind comes to them and can be seen and collected. */
#ifndef START_TESTS_SUBREAPER_H
#define START_TESTS_SUBREAPER_H

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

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
        eventually([] { return reap_all(), children_of(getpid()).empty(); }, 5);
        prctl(PR_SET_CHILD_SUBREAPER, 0);
    }
};

} // namespace e2e

#endif
