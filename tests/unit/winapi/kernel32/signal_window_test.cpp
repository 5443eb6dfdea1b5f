/* The signals that would end us wait while a new child is not yet in a job,
 * waited for or closed. */
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <windows.h>

#include "child_processes.h"

namespace {

bool blocked(int sig)
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, sig);
}

/* From CreateProcessW until the child is in a job, waited for or closed, the
 * signals that would end us wait; the caller's own mask is kept apart. */
TEST(SignalWindow, HoldsTheEndingSignalsUntilTheChildIsInAJobWaitedForOrClosed)
{
    sigset_t hup, before;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hup, &before); /* the caller's own */
    ASSERT_FALSE(blocked(SIGTERM));

    started a = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(blocked(SIGTERM) && blocked(SIGINT));
    started b = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(b.ok);
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    EXPECT_TRUE(AssignProcessToJobObject(job, a.pi.hProcess));
    EXPECT_TRUE(blocked(SIGTERM)) << "b is not in a job yet";
    EXPECT_EQ(WaitForSingleObject(b.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(status_line(b.pi.dwProcessId, "SigBlk"), "0000000000000001") << "only the caller's SIGHUP";
    EXPECT_FALSE(blocked(SIGTERM) || blocked(SIGINT));
    EXPECT_TRUE(blocked(SIGHUP)) << "the caller's own block was lifted";
    end_child(a);
    end_child(b);
    CloseHandle(job);

    started c = create(u"Z:\\bin\\true", u"true");
    ASSERT_TRUE(c.ok);
    EXPECT_TRUE(blocked(SIGTERM));
    CloseHandle(c.pi.hThread);
    EXPECT_TRUE(blocked(SIGTERM)) << "the process handle is still open";
    CloseHandle(c.pi.hProcess);
    EXPECT_FALSE(blocked(SIGTERM));

    started failed = create(u"Z:\\kivo\\no\\such", u"x");
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(blocked(SIGTERM));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

} // namespace
