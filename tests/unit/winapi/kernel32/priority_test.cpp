/* Priority classes as nice values: the mapping both ways, the nearest value
 * a caller may set, and Get/SetPriorityClass, each in a child of its own so
 * that the test keeps its own priority. */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <windows.h>

#include "internal/priority.h"

namespace {

/* What body returns, run in a child as the given user (-1: ours) at the given nice value; -1 where it crashed. */
int in_child(int nice, int uid, const std::function<int()> &body)
{
    pid_t pid = fork();
    if (pid == 0) {
        if (setpriority(PRIO_PROCESS, 0, nice) || (uid >= 0 && (setgid(uid) || setuid(uid))))
            _exit(100);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int now() { return getpriority(PRIO_PROCESS, 0) + 20; /* 0..39: an exit code */ }

TEST(PriorityClass, EachClassIsANiceValueAndTheLowestOfSeveralWins)
{
    const struct {
        DWORD flags;
        int nice;
    } cases[] = {
        {IDLE_PRIORITY_CLASS, 19},
        {BELOW_NORMAL_PRIORITY_CLASS, 10},
        {NORMAL_PRIORITY_CLASS, 0},
        {ABOVE_NORMAL_PRIORITY_CLASS, -5},
        {HIGH_PRIORITY_CLASS, -10},
        {REALTIME_PRIORITY_CLASS, -20},
        {HIGH_PRIORITY_CLASS | IDLE_PRIORITY_CLASS, 19},
        {REALTIME_PRIORITY_CLASS | ABOVE_NORMAL_PRIORITY_CLASS | CREATE_NEW_CONSOLE, -5},
    };
    for (auto &c : cases) {
        int nice = 99;
        EXPECT_TRUE(kivo::nice_of_class(c.flags, nice)) << std::hex << c.flags;
        EXPECT_EQ(nice, c.nice) << std::hex << c.flags;
    }
    int nice = 99;
    EXPECT_FALSE(kivo::nice_of_class(CREATE_NEW_CONSOLE | EXTENDED_STARTUPINFO_PRESENT, nice));
    EXPECT_EQ(nice, 99);
}

TEST(PriorityClass, ANiceValueIsInTheNearestClassAndBetweenTwoInTheLower)
{
    const struct {
        int nice;
        DWORD cls;
    } cases[] = {
        {19, IDLE_PRIORITY_CLASS},         {15, IDLE_PRIORITY_CLASS},          {14, BELOW_NORMAL_PRIORITY_CLASS},
        {10, BELOW_NORMAL_PRIORITY_CLASS}, {5, BELOW_NORMAL_PRIORITY_CLASS},   {4, NORMAL_PRIORITY_CLASS},
        {0, NORMAL_PRIORITY_CLASS},        {-2, NORMAL_PRIORITY_CLASS},        {-3, ABOVE_NORMAL_PRIORITY_CLASS},
        {-5, ABOVE_NORMAL_PRIORITY_CLASS}, {-8, HIGH_PRIORITY_CLASS},          {-10, HIGH_PRIORITY_CLASS},
        {-15, HIGH_PRIORITY_CLASS},        {-16, REALTIME_PRIORITY_CLASS},     {-20, REALTIME_PRIORITY_CLASS},
    };
    for (auto &c : cases)
        EXPECT_EQ(kivo::class_of_nice(c.nice), c.cls) << c.nice;
}

/* Root may set any value; another user the values its RLIMIT_NICE allows (here
 * 0: none below its own), and else stays at the nearest. */
TEST(PriorityClass, TakeNiceGivesTheValueOrTheNearestTheCallerMaySet)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to compare with another user";
    struct rlimit limit;
    if (getrlimit(RLIMIT_NICE, &limit) || limit.rlim_cur != 0)
        GTEST_SKIP() << "RLIMIT_NICE is not 0 here";
    const struct {
        int from, uid, wanted, got;
    } cases[] = {
        {0, -1, -10, -10}, {0, -1, 19, 19},   {5, -1, 0, 0},      {0, 65534, -10, 0},
        {0, 65534, 10, 10}, {5, 65534, 0, 5}, {5, 65534, -20, 5}, {10, 65534, 19, 19},
    };
    for (auto &c : cases)
        EXPECT_EQ(in_child(c.from, c.uid, [&] {
                      kivo::take_nice(c.wanted);
                      return now();
                  }),
                  c.got + 20)
            << "from " << c.from << " as " << c.uid << " to " << c.wanted;
}

/* Where the hard limit lets the soft one rise (root with CAP_SYS_RESOURCE), the
 * limit's value is the nearest: RLIMIT_NICE 25 allows nice -5. */
TEST(PriorityClass, TheNearestValueIsTheOneRlimitNiceAllows)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to compare with another user";
    int code = in_child(0, -1, [] {
        struct rlimit limit = {25, 25};
        if (setrlimit(RLIMIT_NICE, &limit))
            return 99;
        if (setgid(65534) || setuid(65534))
            return 100;
        kivo::take_nice(-10);
        return now();
    });
    if (code == 99)
        GTEST_SKIP() << "RLIMIT_NICE cannot be raised here (no CAP_SYS_RESOURCE)";
    EXPECT_EQ(code, -5 + 20);
}

TEST(PriorityClass, SetAndGetOnTheCurrentProcess)
{
    EXPECT_EQ(in_child(0, -1, [] {
                  if (!SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS) || now() != 19 + 20)
                      return 1;
                  if (GetPriorityClass(GetCurrentProcess()) != IDLE_PRIORITY_CLASS)
                      return 2;
                  /* one class, of the current process only */
                  SetLastError(0);
                  if (SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS | HIGH_PRIORITY_CLASS) ||
                      GetLastError() != ERROR_INVALID_PARAMETER)
                      return 3;
                  if (SetPriorityClass(GetCurrentProcess(), 0) || GetLastError() != ERROR_INVALID_PARAMETER)
                      return 4;
                  if (SetPriorityClass(reinterpret_cast<HANDLE>(0x1234), IDLE_PRIORITY_CLASS) ||
                      GetLastError() != ERROR_NOT_SUPPORTED)
                      return 5;
                  if (GetPriorityClass(nullptr) || GetLastError() != ERROR_INVALID_HANDLE)
                      return 6;
                  return now() == 19 + 20 ? 0 : 7;
              }),
              0);
    if (geteuid() != 0)
        return;
    /* as another user, a class above the one it may set gives the nearest, and TRUE */
    EXPECT_EQ(in_child(0, 65534, [] {
                  if (!SetPriorityClass(GetCurrentProcess(), HIGH_PRIORITY_CLASS))
                      return 1;
                  return GetPriorityClass(GetCurrentProcess()) == NORMAL_PRIORITY_CLASS && now() == 20 ? 0 : 2;
              }),
              0);
}

TEST(PriorityClass, GetOnAChildAndOnOneThatHasEnded)
{
    std::u16string cmdline = u"\"Z:\\bin\\sleep\" 1";
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    ASSERT_TRUE(CreateProcessW(u"Z:\\bin\\sleep", cmdline.data(), nullptr, nullptr, FALSE, BELOW_NORMAL_PRIORITY_CLASS,
                               nullptr, nullptr, &si, &pi));
    EXPECT_EQ(GetPriorityClass(pi.hProcess), (DWORD)BELOW_NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(GetPriorityClass(pi.hThread), (DWORD)BELOW_NORMAL_PRIORITY_CLASS);
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, INFINITE), (DWORD)WAIT_OBJECT_0);
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_EQ(code, 0u);
    SetLastError(0);
    EXPECT_EQ(GetPriorityClass(pi.hProcess), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

} // namespace
