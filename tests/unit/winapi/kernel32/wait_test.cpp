/* Waiting for a child and its exit code, through its process and its thread. */
#include <gtest/gtest.h>

#include <signal.h>

#include <windows.h>

#include "child_processes.h"

namespace {

TEST(WaitAndExitCode, FollowTheChildsLife)
{
    // Thirty seconds outlast the checks below, so the child is still running until the signal ends
    // it.
    started s = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_NE(s.pi.dwProcessId, 0u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(s.pi.hThread, 50), (DWORD)WAIT_TIMEOUT);
    kill((pid_t)s.pi.dwProcessId, SIGTERM);
    // SIGTERM is 15, so both handles give 143. Asking the second one shows that the first wait did
    // not use up the code.
    EXPECT_EQ(wait_code(s.pi.hThread), 128u + SIGTERM);
    EXPECT_EQ(wait_code(s.pi.hProcess), 128u + SIGTERM);
    // A process that has ended stays signalled: even a wait of no length succeeds again.
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 0), (DWORD)WAIT_OBJECT_0);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);

    // The variable is used anew, which is why both of its handles were closed first.
    s = create(u"Z:\\bin\\sh", u"sh -c \"exit 7\"");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(wait_code(s.pi.hProcess), 7u);
    CloseHandle(s.pi.hProcess);
    EXPECT_EQ(WaitForSingleObject(s.pi.hThread, 0), (DWORD)WAIT_OBJECT_0) << "the thread outlives its process handle";
    CloseHandle(s.pi.hThread);

    EXPECT_EQ(WaitForSingleObject(nullptr, 0), (DWORD)WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

} // namespace
