/* The seam's children: one that runs in our memory runs none of our handlers, whether the kernel
 * starts it without them or, where clone3 is refused, it gives them up itself. */
#include <gtest/gtest.h>

#include <errno.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#endif

#include "base/platform/platform.h"

namespace {

namespace platform = kivo::platform;

void on_usr1(int) {}

bool handles_usr1()
{
    struct sigaction sa;
    return sigaction(SIGUSR1, nullptr, &sa) == 0 && sa.sa_handler == on_usr1;
}

/* Exits with 1 if our handler was still there at its start, 2 if it is after default_handlers. */
void report_handlers(void *)
{
    int at_start = handles_usr1();
    platform::child_calls::default_handlers();
    platform::child_calls::exit(at_start | (handles_usr1() ? 2 : 0));
}

/* What report_handlers said in a child started in that memory, or -1. */
int handlers_seen(platform::child_memory memory)
{
    alignas(64) static unsigned char stack[16 * 1024];
    pid_t pid = platform::start_child(report_handlers, nullptr, memory, stack, sizeof(stack));
    if (pid < 0)
        return -1;
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct usr1_handled {
    struct sigaction was;
    usr1_handled()
    {
        struct sigaction sa = {};
        sa.sa_handler = on_usr1;
        sigaction(SIGUSR1, &sa, &was);
    }
    ~usr1_handled() { sigaction(SIGUSR1, &was, nullptr); }
};

TEST(Children, OneInOurMemoryStartsWithoutOurHandlers)
{
    if (!platform::shares_memory_beside_us())
        GTEST_SKIP() << "no child runs in our memory beside us here";
    usr1_handled handled;
    EXPECT_EQ(handlers_seen(platform::child_memory::beside_us), 0);
    EXPECT_EQ(handlers_seen(platform::child_memory::maybe_ours), 0);
}

TEST(Children, WhereClone3IsRefusedTheyGiveUpOurHandlersThemselves)
{
#if defined(__linux__) && defined(SYS_clone3)
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct sock_filter refuse_clone3[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_clone3, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        struct sock_fprog prog = {sizeof(refuse_clone3) / sizeof(refuse_clone3[0]), refuse_clone3};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) || prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog))
            _exit(100);
        usr1_handled handled;
        /* where no child runs beside us (the sanitizers' build) that one is a copy of us, whose exec
         * resets our handlers: only the one in our memory must give them up */
        int beside = platform::shares_memory_beside_us() ? handlers_seen(platform::child_memory::beside_us) : 0;
        int ours = handlers_seen(platform::child_memory::maybe_ours);
        /* each one's handler once it has given them up: none */
        _exit((beside & 2 || beside < 0 ? 1 : 0) | (ours & 2 || ours < 0 ? 2 : 0));
    }
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: beside us, 2: in our memory";
#else
    GTEST_SKIP() << "no clone3 to refuse";
#endif
}

} // namespace
