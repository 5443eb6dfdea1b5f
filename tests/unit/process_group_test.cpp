/* A group of processes that one handle stands for, while some of its members
 * have ended and others still run. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <windows.h>

#include "internal/process_object.h"

namespace {

DWORD exit_code(HANDLE process)
{
    DWORD code = 0xdead;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

HANDLE start_shell(const std::string &script)
{
    std::u16string cmdline = u"sh -c \"";
    cmdline.append(script.begin(), script.end());
    cmdline += u"\"";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    EXPECT_TRUE(CreateProcessW(u"Z:\\bin\\sh", cmdline.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

TEST(ProcessGroup, RunsWhileItsFirstMemberRunsThoughTheLastHasEnded)
{
    char dir[] = "/tmp/kivo-group-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string gate = std::string(dir) + "/gate";
    /* The first ends only once the gate exists (or after 30 s, should the test
     * fail before it makes it): no timing decides the case. */
    std::vector<HANDLE> members = {start_shell("n=0; while [ ! -e " + gate +
                                               " ] && [ $n -lt 3000 ]; do sleep 0.01; n=$((n+1)); done; exit 4"),
                                   start_shell("exit 6")};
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
