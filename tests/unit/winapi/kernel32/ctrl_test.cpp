/* SetConsoleCtrlHandler: only the NULL routine, which ignores SIGINT. */
#include <gtest/gtest.h>

#include <signal.h>

#include <windows.h>

namespace {

// Follows the SIGINT disposition through sigaction while the NULL routine is added and removed,
// then checks that a real routine is refused; the disposition belongs to the whole process, so it
// is saved first and restored last.
TEST(ConsoleCtrl, IgnoresSigintOnlyForTheNullRoutine)
{
    struct sigaction old;
    sigaction(SIGINT, nullptr, &old);
    EXPECT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    EXPECT_FALSE(SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    sigaction(SIGINT, &old, nullptr);
}

} // namespace
