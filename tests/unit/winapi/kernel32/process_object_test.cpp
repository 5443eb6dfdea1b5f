/* Process handles that are not one child of ours: a program run by a host
 * (records over a socket; here the test plays the host) and a group of
 * processes that one handle stands for. */
#include <gtest/gtest.h>

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <windows.h>

#include "internal/hosted.h"
#include "internal/process_object.h"

namespace {

/* The host's end of the channel, and the handle the layer made of the other.
 * What the program's exec will answer to the verdict is sent at once: the
 * layer waits for it where it gives the verdict. */
struct fake_host {
    explicit fake_host(uint32_t answer = kivo::host_executed, uint32_t value = 0)
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        host = fds[0];
        process = kivo::hosted_process_handle(fds[1], 4242);
        send(answer, value);
    }
    ~fake_host()
    {
        if (host >= 0)
            close(host);
        if (process)
            CloseHandle(process);
    }
    void send(uint32_t kind, uint32_t value) { EXPECT_TRUE(kivo::send_host_record(host, kind, value)); }
    /* The next record the layer sent, or 0 when none comes within a second. */
    uint32_t received()
    {
        struct pollfd pfd = {host, POLLIN, 0};
        kivo::host_record r = {};
        if (poll(&pfd, 1, 1000) != 1 || !kivo::read_host_record(host, r))
            return 0;
        return r.kind;
    }
    int host = -1;
    HANDLE process = nullptr;
};

HANDLE kill_on_close_job()
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    EXPECT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info)));
    return job;
}

DWORD exit_code(HANDLE process)
{
    DWORD code = 0xdead;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

HANDLE start_shell(const char16_t *script)
{
    std::u16string cmdline = u"sh -c \"";
    cmdline += script;
    cmdline += u"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessW(u"Z:\\bin\\sh", cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

TEST(HostedProcess, WaitsForTheHostsReport)
{
    fake_host h;
    ASSERT_NE(h.process, nullptr);
    EXPECT_EQ(GetProcessId(h.process), 4242u);
    EXPECT_EQ(WaitForSingleObject(h.process, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(exit_code(h.process), (DWORD)STILL_ACTIVE);
    h.send(kivo::host_exited, 7);
    EXPECT_EQ(WaitForSingleObject(h.process, INFINITE), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(h.process), 7u);
}

TEST(HostedProcess, AHostThatEndsWithoutAStatusEndsTheProcess)
{
    fake_host h;
    close(h.host);
    h.host = -1;
    EXPECT_EQ(WaitForSingleObject(h.process, 5000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(h.process), 255u);
}

TEST(HostedProcess, TheJobTellsTheHostWhatToDo)
{
    fake_host h;
    HANDLE job = kill_on_close_job();
    ASSERT_TRUE(AssignProcessToJobObject(job, h.process));
    EXPECT_EQ(h.received(), (uint32_t)kivo::host_kill_on_close);

    JOBOBJECT_EXTENDED_LIMIT_INFORMATION none = {};
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &none, sizeof(none)));
    EXPECT_EQ(h.received(), (uint32_t)kivo::host_keep_on_close);
    CloseHandle(job);
    EXPECT_EQ(h.received(), 0u) << "a job without kill-on-close kills nothing";

    job = kill_on_close_job();
    ASSERT_TRUE(AssignProcessToJobObject(job, h.process));
    EXPECT_EQ(h.received(), (uint32_t)kivo::host_kill_on_close);
    CloseHandle(job);
    EXPECT_EQ(h.received(), (uint32_t)kivo::host_kill);
}

/* A program whose exec fails in its window after the verdict: the job's call
 * holds (nothing is left to guard), its 127 is known for a failed exec's, which
 * ExitProcess makes a failure of, and the err line names the program. */
TEST(HostedProcess, AnExecThatFailsAfterTheVerdictIsKnownForOne)
{
    fake_host h(kivo::host_exec_failed, ETXTBSY);
    HANDLE job = kill_on_close_job();
    ASSERT_TRUE(AssignProcessToJobObject(job, h.process));
    EXPECT_EQ(h.received(), (uint32_t)kivo::host_kill_on_close);
    h.send(kivo::host_exited, 127);
    EXPECT_EQ(WaitForSingleObject(h.process, 5000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(h.process), 127u);
    EXPECT_TRUE(kivo::origin_of_exit_code(127).failed_exec);

    fake_host fine;
    ASSERT_TRUE(AssignProcessToJobObject(job, fine.process));
    fine.send(kivo::host_exited, 127);
    EXPECT_EQ(exit_code(fine.process), 127u);
    EXPECT_FALSE(kivo::origin_of_exit_code(127).failed_exec) << "a program's own 127 is no failed exec";
    CloseHandle(job);
}

TEST(ProcessGroup, EndsWithAllAndTakesTheFirstNonZeroCode)
{
    struct {
        std::vector<const char16_t *> scripts;
        DWORD code;
    } cases[] = {
        {{u"exit 0", u"sleep 0.2; exit 3", u"exit 5"}, 3},
        {{u"sleep 0.2; exit 4", u"exit 6"}, 4},
        {{u"exit 0", u"exit 0"}, 0},
    };
    for (auto &c : cases) {
        std::vector<HANDLE> members;
        for (auto *s : c.scripts)
            members.push_back(start_shell(s));
        HANDLE group = kivo::process_group_handle(members);
        ASSERT_NE(group, nullptr);
        for (HANDLE m : members)
            CloseHandle(m); /* the group holds what it needs */
        EXPECT_EQ(WaitForSingleObject(group, INFINITE), (DWORD)WAIT_OBJECT_0);
        EXPECT_EQ(exit_code(group), c.code);
        CloseHandle(group);
    }
    EXPECT_EQ(kivo::process_group_handle({}), nullptr);
    EXPECT_EQ(kivo::process_group_handle({nullptr}), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(ProcessGroup, AKillOnCloseJobTakesEveryMember)
{
    fake_host h;
    std::vector<HANDLE> members = {start_shell(u"exec sleep 30"), h.process};
    HANDLE group = kivo::process_group_handle(members);
    ASSERT_NE(group, nullptr);
    HANDLE job = kill_on_close_job();
    ASSERT_TRUE(AssignProcessToJobObject(job, group));
    EXPECT_EQ(h.received(), (uint32_t)kivo::host_kill_on_close);
    EXPECT_EQ(WaitForSingleObject(group, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(job);
    EXPECT_EQ(h.received(), (uint32_t)kivo::host_kill);
    h.send(kivo::host_exited, 128 + 9);
    EXPECT_EQ(WaitForSingleObject(group, 5000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(members[0]), 128u + 9);
    EXPECT_EQ(exit_code(group), 128u + 9);
    CloseHandle(members[0]);
    CloseHandle(group);
}

/* A group of processes while some of its members have ended and others still run. */
TEST(ProcessGroup, RunsWhileItsFirstMemberRunsThoughTheLastHasEnded)
{
    char dir[] = "/tmp/kivo-group-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string gate = std::string(dir) + "/gate";
    /* The first ends only once the gate exists (or after 30 s, should the test
     * fail before it makes it): no timing decides the case. */
    std::string waits = "n=0; while [ ! -e " + gate + " ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done; exit 4";
    std::vector<HANDLE> members = {start_shell(std::u16string(waits.begin(), waits.end()).c_str()),
                                   start_shell(u"exit 6")};
    HANDLE group = kivo::process_group_handle(members);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(WaitForSingleObject(members[1], 10000), (DWORD)WAIT_OBJECT_0);

    EXPECT_EQ(WaitForSingleObject(group, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(exit_code(group), (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(group, 0), (DWORD)WAIT_TIMEOUT) << "asking for the code ended nothing";

    FILE *f = fopen(gate.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    EXPECT_EQ(WaitForSingleObject(group, 10000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(exit_code(group), 4u) << "the first non-zero code in the members' order";
    for (HANDLE h : members)
        CloseHandle(h);
    CloseHandle(group);
    unlink(gate.c_str());
    rmdir(dir);
}

} // namespace
