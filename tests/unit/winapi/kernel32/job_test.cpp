/* Jobs: their limits, their members, kill-on-close asked for and taken away. */
#include <gtest/gtest.h>

#include <signal.h>

#include <windows.h>

#include "child_processes.h"

namespace {

// Runs real child processes under job objects and checks which limit requests are accepted, who
// may join, and what closing the job does to a member. The first test goes from refused limits to
// an accepted one, then assigns a sleeping child and closes the job. The second test sets
// kill-on-close before one child joins and after another does, since that order decides whether
// the limit can be removed again.
TEST(Jobs, CheckSizesAndKillOnClose)
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    // One byte short is refused for its length.
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info) - 1));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    // Too long is refused as well. Kill-on-close is also wrong for this class, so ERROR_BAD_LENGTH
    // shows that the size is judged before the flags.
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectBasicLimitInformation, &info, sizeof(info)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectBasicLimitInformation, &info.BasicLimitInformation,
                                         sizeof(info.BasicLimitInformation)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << "kill on close is an extended limit";
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION memory = {};
    memory.BasicLimitInformation.LimitFlags = 0x100; /* JOB_OBJECT_LIMIT_JOB_MEMORY */
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &memory, sizeof(memory)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info)));

    started s = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(AssignProcessToJobObject(job, s.pi.hProcess));
    // Joining the same job twice succeeds, while a second job is refused below.
    EXPECT_TRUE(AssignProcessToJobObject(job, s.pi.hProcess));
    HANDLE other = CreateJobObjectA(nullptr, nullptr);
    EXPECT_FALSE(AssignProcessToJobObject(other, s.pi.hProcess));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(other);
    // A zero timeout only polls. The child must still run here, or its end after the next close
    // would prove nothing.
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(job); /* the last handle: the member dies */
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 5000), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(s.pi.hProcess, &code);
    // SIGKILL is 9, so the code is 137.
    EXPECT_EQ(code, 128u + SIGKILL);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);
}

/* A member executes tied to us, with nothing attached to it; as such it
 * cannot be let go. One that runs before kill-on-close is asked for is
 * guarded by a watchdog, which taking kill-on-close away stops. */
TEST(Jobs, KillOnCloseTakenAwayLetsGoWhatCanBeLetGo)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION kill = {}, keep = {};
    kill.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;

    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &kill, sizeof(kill)));
    started tied = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(tied.ok);
    ASSERT_TRUE(AssignProcessToJobObject(job, tied.pi.hProcess));
    EXPECT_EQ(status_line(tied.pi.dwProcessId, "TracerPid"), "0");
    // A zeroed structure has no limit flags, so setting it asks for kill-on-close to be removed.
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &keep, sizeof(keep)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    CloseHandle(job);
    EXPECT_EQ(WaitForSingleObject(tied.pi.hProcess, 5000), (DWORD)WAIT_OBJECT_0) << "kill-on-close was kept";

    job = CreateJobObjectA(nullptr, nullptr);
    started watched = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(watched.ok);
    ASSERT_TRUE(AssignProcessToJobObject(job, watched.pi.hProcess));
    // The child has already joined, the reverse of the order above.
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &kill, sizeof(kill)));
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &keep, sizeof(keep)));
    CloseHandle(job);
    // The wait gives a mistaken kill 300 ms to show itself; sleep runs far longer.
    EXPECT_EQ(WaitForSingleObject(watched.pi.hProcess, 300), (DWORD)WAIT_TIMEOUT) << "the job killed a member it let go";
    end_child(tied);
    end_child(watched);
}

} // namespace
