/* The seam on Linux: pidfds, the parent-death signal, getdents64, /proc/self/fd,
 * process_vm_readv, clone(CLONE_VM | CLONE_VFORK), clone3's CLONE_CLEAR_SIGHAND, close_range,
 * prctl, file capabilities, binfmt_misc and MSG_CMSG_CLOEXEC. Where the running
 * kernel lacks one of them (pidfds before 5.3 or under valgrind, CLONE_CLEAR_SIGHAND before 5.5
 * or where clone3 is filtered, close_range before 5.9, CLOSE_RANGE_CLOEXEC before 5.11,
 * process_vm_readv where it is filtered), the plain POSIX way serves (portable.cpp). */
#include "base/platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <link.h>
#include <linux/close_range.h>
#include <malloc.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <new>
#include <string_view>

#include "base/platform/portable.h"
#include "kivo/overread.h" /* KIVO_ASAN */

/* glibc 2.36 declares these without C linkage for C++. */
extern "C" {
#include <sys/pidfd.h>
}

namespace kivo::platform {

uint32_t thread_id() { return (uint32_t)gettid(); }

namespace {

/* How a /proc link marks a file that is gone. */
constexpr std::string_view deleted_mark = " (deleted)";

bool marks_deleted(std::string_view link)
{
    return link.size() > deleted_mark.size() && link.substr(link.size() - deleted_mark.size()) == deleted_mark;
}

} // namespace

/* The link names the file even when argv[0] does not; where /proc is not
 * mounted, argv[0] serves. A file replaced since it was started keeps its
 * directory. */
bool executable_path(const char *argv0, std::string &path)
{
    char buf[PATH_MAX];
    ssize_t got = readlink("/proc/self/exe", buf, sizeof(buf));
    if (got <= 0 || (size_t)got >= sizeof(buf))
        return portable::executable_path(argv0, path);
    std::string_view link(buf, (size_t)got);
    if (marks_deleted(link))
        link.remove_suffix(deleted_mark.size());
    path.assign(link);
    return true;
}

bool copy_readable(const void *src, void *dst, size_t n)
{
    static bool no_vm_readv;
    if (!__atomic_load_n(&no_vm_readv, __ATOMIC_RELAXED)) {
        struct iovec local = {dst, n}, remote = {const_cast<void *>(src), n};
        ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
        if (got == (ssize_t)n)
            return true;
        if (got >= 0 || errno == EFAULT)
            return false;
        __atomic_store_n(&no_vm_readv, true, __ATOMIC_RELAXED);
    }
    return portable::copy_readable(src, dst, n);
}

namespace {

const size_t child_stack_size = 64 * 1024;

struct child_call {
    void (*fn)(void *);
    void *arg;
};

/* On the child's own stack in our memory: nothing for the sanitizers to see. */
__attribute__((no_sanitize("address", "undefined"))) int run_child(void *p)
{
    const child_call *call = static_cast<const child_call *>(p);
    call->fn(call->arg);
    _exit(127);
}

/* The pidfd that clone3 gave with the child this thread started last, kept for follow_child of that
 * pid (one call fewer than pidfd_open); closed when the thread starts another child or follows
 * another pid. Each thread keeps its own: the start and the follow are one thread's two steps. */
thread_local child_ref started_with_fd;

void drop_started_fd()
{
    if (started_with_fd.fd >= 0)
        close(started_with_fd.fd);
    started_with_fd = {};
}

#if defined(__x86_64__) || defined(__i386__)

#ifndef CLONE_CLEAR_SIGHAND
#define CLONE_CLEAR_SIGHAND 0x100000000ULL
#endif
#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x1000
#endif

/* Whether the kernel refused clone3 with CLONE_CLEAR_SIGHAND (before 5.5, or where clone3 is
 * filtered): set before the first child that starts without it, which clears its handlers itself. */
bool handlers_kept_at_start;

/* clone3 sharing our memory, every handler of ours at the default in the child from its start (the
 * kernel does it, where asking each signal would take a child 64 calls): the child runs child(arg)
 * on the stack given, 16-byte aligned at its top, and ends with 127 if that returns. Its pid, or
 * -errno; with CLONE_PIDFD in flags, its pidfd in *pidfd. */
__attribute__((noinline, no_sanitize("address", "undefined"))) long
clone_without_handlers(unsigned long long flags, void (*child)(void *), void *arg, void *stack, size_t stack_size,
                       int *pidfd)
{
    struct {
        unsigned long long flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls;
    } args = {};
    args.flags = flags | CLONE_VM | CLONE_CLEAR_SIGHAND;
    args.pidfd = (unsigned long long)(uintptr_t)pidfd;
    args.exit_signal = SIGCHLD;
    args.stack = (unsigned long long)(uintptr_t)stack; /* zero-extended on i386 */
    args.stack_size = stack_size;
    long ret;
#if defined(__x86_64__)
    register void (*fn)(void *) __asm__("r12") = child;
    register void *fn_arg __asm__("r13") = arg;
    __asm__ volatile("syscall\n\t"
                     "test %%rax, %%rax\n\t"
                     "jnz 1f\n\t"
                     "xor %%ebp, %%ebp\n\t" /* the child, on its own stack: nothing of ours to return to */
                     "mov %%r13, %%rdi\n\t"
                     "call *%%r12\n\t"
                     "mov $127, %%edi\n"
                     "2:\n\t"
                     "mov $231, %%eax\n\t" /* exit_group */
                     "syscall\n\t"
                     "jmp 2b\n"
                     "1:"
                     : "=a"(ret)
                     : "0"((long)SYS_clone3), "D"(&args), "S"(sizeof(args)), "r"(fn), "r"(fn_arg)
                     : "rcx", "r11", "memory");
#else
    /* The child comes back from the kernel with our registers but %eax, on its stack's 16-byte
     * aligned top, where the call keeps the alignment the ABI wants. */
    __asm__ volatile("int $0x80\n\t"
                     "test %%eax, %%eax\n\t"
                     "jnz 1f\n\t"
                     "xor %%ebp, %%ebp\n\t"
                     "sub $12, %%esp\n\t"
                     "push %%edi\n\t"
                     "call *%%esi\n\t"
                     "mov $127, %%ebx\n"
                     "2:\n\t"
                     "mov $252, %%eax\n\t" /* exit_group */
                     "int $0x80\n\t"
                     "jmp 2b\n"
                     "1:"
                     : "=a"(ret)
                     : "0"((long)SYS_clone3), "b"(&args), "c"(sizeof(args)), "S"(child), "D"(arg)
                     : "edx", "memory");
#endif
    return ret;
}

/* A child in our memory without our handlers, where the kernel can start one so: its pid, -1 with
 * errno, or 0 where it cannot (the caller starts it the other way). */
pid_t start_without_handlers(unsigned long long flags, void (*child)(void *), void *arg, void *stack,
                             size_t stack_size)
{
    if (__atomic_load_n(&handlers_kept_at_start, __ATOMIC_RELAXED))
        return 0;
    uintptr_t top = ((uintptr_t)stack + stack_size) & ~(uintptr_t)15;
    /* A child that does not stop us (no CLONE_VFORK) is followed next: its pidfd comes with it, where
     * there is a descriptor to spare now (the caller may close one before it follows the child). */
    int pidfd = -1;
    bool with_fd = !(flags & CLONE_VFORK);
    long pid = clone_without_handlers(flags | (with_fd ? CLONE_PIDFD : 0), child, arg, stack,
                                      top - (uintptr_t)stack, with_fd ? &pidfd : nullptr);
    if (with_fd && (pid == -EMFILE || pid == -ENFILE))
        pid = clone_without_handlers(flags, child, arg, stack, top - (uintptr_t)stack, nullptr);
    if (pid > 0) {
        if (pidfd >= 0)
            started_with_fd = {(pid_t)pid, pidfd};
        return (pid_t)pid;
    }
    if (pid != -ENOSYS && pid != -EINVAL && pid != -EPERM) {
        errno = (int)-pid;
        return -1;
    }
    __atomic_store_n(&handlers_kept_at_start, true, __ATOMIC_RELAXED);
    return 0;
}

#else

pid_t start_without_handlers(unsigned long long, void (*)(void *), void *, void *, size_t) { return 0; }

#endif

} // namespace

/* A child beside us in our memory: where the kernel's calls can be made without the C library (whose
 * wrappers set errno, which is ours too), and no tool or runtime of ours would run in it. Valgrind runs
 * no child that shares memory and does not wait (it ends the whole program instead), and says that it
 * is there only in the preload it sets. */
bool shares_memory_beside_us()
{
#if (defined(__x86_64__) || defined(__i386__)) && !KIVO_ASAN
    static const bool beside = [] {
        const char *preload = getenv("LD_PRELOAD");
        return !preload || !strstr(preload, "/vgpreload");
    }();
    return beside;
#else
    return false;
#endif
}

/* Sharing our memory, the child copies nothing: one that executes at once while we wait (CLONE_VFORK)
 * until it has executed its program, or one beside us on the caller's stack; a child that may wait
 * before its exec and cannot be beside us gets a copy of its own. */
pid_t start_child(void (*child)(void *), void *arg, child_memory memory, void *stack, size_t stack_size)
{
    drop_started_fd();
    if (memory == child_memory::beside_us && shares_memory_beside_us()) {
        if (pid_t pid = start_without_handlers(0, child, arg, stack, stack_size))
            return pid;
        /* what the child starts with, at the top of its stack: it may run only after we have returned */
        char *top = static_cast<char *>(stack) + stack_size - 64;
        auto *call = new (top) child_call{child, arg};
        return clone(run_child, top, CLONE_VM | SIGCHLD, call);
    }
    if (memory != child_memory::maybe_ours) {
        pid_t pid = fork();
        if (pid == 0) {
#if defined(__x86_64__) || defined(__i386__)
            /* a copy of us has our handlers: its default_handlers gives them up */
            __atomic_store_n(&handlers_kept_at_start, true, __ATOMIC_RELAXED);
#endif
            child(arg);
            _exit(127);
        }
        return pid;
    }
    void *own_stack = mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                           -1, 0);
    if (own_stack == MAP_FAILED)
        return -1;
    pid_t pid = start_without_handlers(CLONE_VFORK, child, arg, own_stack, child_stack_size);
    if (pid) {
        int clone_errno = errno;
        munmap(own_stack, child_stack_size);
        errno = clone_errno;
        return pid;
    }
    child_call call = {child, arg};
    pid = clone(run_child, static_cast<char *>(own_stack) + child_stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      &call);
    int clone_errno = errno;
    munmap(own_stack, child_stack_size);
    errno = clone_errno;
    return pid;
}

/* Called in children before exec, in our memory: nothing for the sanitizers to see. */
__attribute__((no_sanitize("address", "undefined"))) void close_descriptors(unsigned first, unsigned last,
                                                                           descriptor_end end)
{
    if (close_range(first, last, end == descriptor_end::at_exec ? CLOSE_RANGE_CLOEXEC : 0))
        portable::close_descriptors(first, last, end, 65536); /* as far as descriptors usually go */
}

void name_this_process(const char *name) { prctl(PR_SET_NAME, name, 0, 0, 0); }

bool follow_child(pid_t pid, child_ref &child)
{
    child.pid = pid;
    if (started_with_fd.pid == pid && started_with_fd.fd >= 0) {
        child.fd = started_with_fd.fd;
        started_with_fd = {};
        return true;
    }
    drop_started_fd();
    child.fd = pidfd_open(pid, 0);
    return child.fd >= 0 || errno == ENOSYS; /* without pidfds the pid serves */
}

namespace {

/* The pidfd's information (PIDFD_GET_INFO, Linux 6.13; its exit part, 6.15), in its first size. */
struct pidfd_information {
    uint64_t mask;
    uint64_t cgroupid;
    uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    int32_t exit_code;
};
static_assert(sizeof(pidfd_information) == 64, "the first size the kernel takes");
constexpr uint64_t pidfd_info_exit = 1u << 3;
constexpr unsigned long pidfd_get_info = _IOWR(0xff, 11, pidfd_information);

/* The wait status of a zombie from /proc/PID/stat (its 52nd field, since Linux 3.5); false for a process
 * that is not one (gone, or not yet ended). */
bool zombie_status(pid_t pid, int &status)
{
    char path[64], buf[2048];
    snprintf(path, sizeof(path), "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
    if (fd >= 0)
        close(fd);
    if (got <= 0)
        return false;
    buf[got] = 0;
    char *at = strrchr(buf, ')'); /* the name may hold anything but ends here */
    if (!at || at[1] != ' ' || at[2] != 'Z')
        return false;
    at += 2;
    for (int field = 3; field < 52; field++) {
        at = strchr(at, ' ');
        if (!at)
            return false;
        at++;
    }
    status = atoi(at);
    return true;
}

bool reaped(const child_ref &process)
{
    struct pollfd pfd = {process.fd, 0, 0}; /* POLLHUP comes unasked once it is collected */
    return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLHUP);
}

} // namespace

/* Its parent collects it when it will: until then /proc tells (and its pidfd, still unreaped, says that
 * what /proc told was its own), afterwards the pidfd's exit information. */
bool ended_status(const child_ref &process, int &status)
{
    if (process.fd < 0)
        return false;
    int zombie = 0;
    if (zombie_status(process.pid, zombie) && !reaped(process)) {
        status = zombie;
        return true;
    }
    pidfd_information info = {};
    info.mask = pidfd_info_exit;
    if (ioctl(process.fd, pidfd_get_info, &info) || !(info.mask & pidfd_info_exit))
        return false;
    status = info.exit_code;
    return true;
}

bool ends_of_others_known()
{
    static int known = -1;
    if (known >= 0)
        return known;
    /* A child that ends at once, collected before it is asked about, as another's would be. */
    known = 0;
    pid_t pid = fork();
    if (pid == 0)
        _exit(42);
    child_ref child;
    if (pid > 0 && follow_child(pid, child) && child.fd >= 0) {
        siginfo_t info;
        int status = 0;
        known = wait_child(child, info, 0) == 0 && ended_status(child, status) && WIFEXITED(status) &&
                WEXITSTATUS(status) == 42;
        unfollow_child(child);
    } else if (pid > 0) {
        waitpid(pid, nullptr, 0);
    }
    return known;
}

void unfollow_child(child_ref &child)
{
    if (child.fd >= 0)
        close(child.fd);
    child.fd = -1;
}

int wait_child(const child_ref &child, siginfo_t &info, int options)
{
    int rc;
    do {
        info = siginfo_t();
        rc = child.fd < 0 ? waitid(P_PID, (id_t)child.pid, &info, WEXITED | options)
                          : waitid((idtype_t)P_PIDFD, (id_t)child.fd, &info, WEXITED | options);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

/* Its descriptor says when it has ended; it is ours to collect once a debugger that traces it has
 * seen its end and let it go (until then only the debugger can collect it): that is its end here. */
bool child_ended_within(const child_ref &child, int wait_ms)
{
    if (child.fd < 0)
        return portable::child_ended_within(child.pid, wait_ms);
    siginfo_t info = {};
    if (wait_ms < 0) /* waits until it can be collected, and leaves it to be */
        return waitid((idtype_t)P_PIDFD, (id_t)child.fd, &info, WEXITED | WNOWAIT) == 0 || errno != EINTR;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (int left = wait_ms;;) {
        struct pollfd pfd = {child.fd, POLLIN, 0};
        if (poll(&pfd, 1, left) != 1)
            return false;
        info = siginfo_t();
        if (waitid((idtype_t)P_PIDFD, (id_t)child.fd, &info, WEXITED | WNOHANG | WNOWAIT) || info.si_pid)
            return true; /* collectable (or not ours at all: then it has ended) */
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if ((left = wait_ms - (int)spent) <= 0)
            return false;
        struct timespec step = {0, 2 * 1000 * 1000};
        nanosleep(&step, nullptr);
    }
}

int signal_child(const child_ref &child, int sig)
{
    if (child.fd >= 0) {
        int rc = pidfd_send_signal(child.fd, sig, nullptr, 0);
        if (rc == 0 || errno != ENOSYS)
            return rc;
    }
    return kill(child.pid, sig);
}

/* Armed first, then the parent asked for: one that ended before the arming
 * has left us to another parent already, and nothing will kill us for it. */
bool die_with_parent(pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0))
        return false;
    if (getppid() != parent) {
        errno = ESRCH;
        return false;
    }
    return true;
}

void outlive_parent() { prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0); }

bool ties_children() { return true; }




#if defined(__x86_64__) || defined(__i386__)
namespace {

#if defined(__i386__)
/* The way into the kernel: the vDSO's entry where the kernel gives one, read before any child
 * runs; int 0x80 where not, which can cost many times more (on a virtual machine, each asks the
 * interrupt controller whether it was a real interrupt). Both are called, with the arguments in
 * the registers of int 0x80. */
extern "C" void kivo_int80_entry();
__asm__(".text\n\t"
        ".type kivo_int80_entry, @function\n"
        "kivo_int80_entry:\n\t"
        "int $0x80\n\t"
        "ret\n\t"
        ".size kivo_int80_entry, . - kivo_int80_entry");
const unsigned long kernel_entry = [] {
    unsigned long vdso = getauxval(AT_SYSINFO);
    return vdso ? vdso : (unsigned long)&kivo_int80_entry;
}();
#endif

/* The kernel's own entry: a result or -errno, and nothing of the C library's on the way. */
__attribute__((no_sanitize("address", "undefined"))) long kernel(long n, long a = 0, long b = 0, long c = 0,
                                                                 long d = 0, long e = 0, long f = 0)
{
    long ret;
#if defined(__x86_64__)
    register long r10 __asm__("r10") = d;
    register long r8 __asm__("r8") = e;
    register long r9 __asm__("r9") = f;
    __asm__ volatile("syscall"
                     : "=a"(ret)
                     : "a"(n), "D"(a), "S"(b), "d"(c), "r"(r10), "r"(r8), "r"(r9)
                     : "rcx", "r11", "memory");
#else
    /* The sixth argument goes in %ebp, which the compiler may be using: kept around the call. */
    const long last[3] = {e, f, (long)kernel_entry};
    const long *from = last;
    __asm__ volatile("push %%ebp\n\t"
                     "push 8(%%edi)\n\t"
                     "mov 4(%%edi), %%ebp\n\t"
                     "mov (%%edi), %%edi\n\t"
                     "call *(%%esp)\n\t"
                     "add $4, %%esp\n\t"
                     "pop %%ebp"
                     : "=a"(ret), "+D"(from)
                     : "0"(n), "b"(a), "c"(b), "d"(c), "S"(d)
                     : "memory");
#endif
    return ret;
}

/* The kernel's record of rt_sigaction on x86: its mask is 64 bits on both. */
struct kernel_sigaction {
    unsigned long handler, flags, restorer;
    unsigned long long mask;
};
/* prlimit64's record, 64 bits on both */
struct kernel_rlimit {
    unsigned long long cur, max;
};

} // namespace
#endif

namespace child_calls {

#if defined(__x86_64__) || defined(__i386__)

#define KIVO_CHILD_CALL __attribute__((no_sanitize("address", "undefined")))

KIVO_CHILD_CALL long close(int fd) { return kernel(SYS_close, fd); }
KIVO_CHILD_CALL long chdir(const char *dir) { return kernel(SYS_chdir, (long)dir); }
KIVO_CHILD_CALL void take_nice(int wanted)
{
    if (kernel(SYS_setpriority, PRIO_PROCESS, 0, wanted) == 0)
        return;
    long priority = kernel(SYS_getpriority, PRIO_PROCESS, 0); /* the kernel's answer is 20 - nice */
    kernel_rlimit limit;
    if (priority < 0 || kernel(SYS_prlimit64, 0, RLIMIT_NICE, 0, (long)&limit) != 0)
        return;
    int current = 20 - (int)priority, lowest = lowest_nice_under_limit(current, limit.cur);
    int nearest = wanted < lowest ? lowest : wanted;
    if (nearest != current)
        kernel(SYS_setpriority, PRIO_PROCESS, 0, nearest);
}
KIVO_CHILD_CALL long send(int fd, const void *buf, size_t n)
{
    return kernel(SYS_sendto, fd, (long)buf, (long)n, MSG_NOSIGNAL, 0, 0);
}
KIVO_CHILD_CALL long read(int fd, void *buf, size_t n)
{
    long got;
    do
        got = kernel(SYS_read, fd, (long)buf, (long)n);
    while (got == -EINTR);
    return got;
}
KIVO_CHILD_CALL long set_signal_mask(const sigset_t &mask)
{
    return kernel(SYS_rt_sigprocmask, SIG_SETMASK, (long)&mask, 0, sizeof(kernel_sigaction::mask));
}
/* Each signal that has a handler gets the default again, unless the kernel gave the child none at
 * its start. Asked one by one: reading the kernel's list of them (/proc/self/status) took longer
 * here than the 64 questions. */
KIVO_CHILD_CALL void default_handlers()
{
    if (!__atomic_load_n(&handlers_kept_at_start, __ATOMIC_RELAXED))
        return;
    for (int sig = 1; sig <= 64; sig++) {
        kernel_sigaction now;
        if (kernel(SYS_rt_sigaction, sig, 0, (long)&now, sizeof(now.mask)) < 0 ||
            now.handler == (unsigned long)SIG_DFL || now.handler == (unsigned long)SIG_IGN)
            continue;
        kernel_sigaction dfl = {};
        kernel(SYS_rt_sigaction, sig, (long)&dfl, 0, sizeof(dfl.mask));
    }
}
KIVO_CHILD_CALL long exec(const char *path, char *const argv[], char *const envp[])
{
    return kernel(SYS_execve, (long)path, (long)argv, (long)envp);
}
KIVO_CHILD_CALL void exit(int code)
{
    for (;;)
        kernel(SYS_exit_group, code);
}
/* Armed through prctl, as die_with_parent arms it (a test build refuses it there). Only a refusal
 * writes errno, which nothing of ours reads at that moment. */
KIVO_CHILD_CALL int tie_to_parent(pid_t parent)
{
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0))
        return EPERM;
    return kernel(SYS_getppid) == parent ? 0 : ESRCH;
}
KIVO_CHILD_CALL void untie() { kernel(SYS_prctl, PR_SET_PDEATHSIG, 0, 0, 0, 0); }
KIVO_CHILD_CALL void close_at_exec(unsigned first)
{
    if (kernel(SYS_close_range, first, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    for (unsigned fd = first; fd < 65536; fd++) /* as far as descriptors usually go */
        kernel(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
}

#undef KIVO_CHILD_CALL

#else /* no child runs beside us: the C library serves */

#include "base/platform/libc_child_calls.h"
int tie_to_parent(pid_t parent) { return die_with_parent(parent) ? 0 : errno; }
void untie() { outlive_parent(); }

#endif

} // namespace child_calls

#if defined(__x86_64__)
namespace {

/* What a long wait gives back of the program: its segments that are not writable, whose pages are
 * its file's (none where it has relocations in them, which leave pages of their own). */
struct code_spans {
    uintptr_t from[8], to[8];
    size_t count = 0;
};

int find_code_spans(struct dl_phdr_info *info, size_t, void *out)
{
    auto &spans = *static_cast<code_spans *>(out);
    for (int i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_DYNAMIC)
            continue;
        for (auto *d = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + ph.p_vaddr); d->d_tag != DT_NULL; d++)
            if (d->d_tag == DT_TEXTREL || (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL)))
                return 1;
    }
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    for (int i = 0; i < info->dlpi_phnum && spans.count < 8; i++) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W))
            continue;
        spans.from[spans.count] = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
        spans.to[spans.count] = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz + page - 1) & ~(page - 1);
        spans.count++;
    }
    return 1; /* the program only, the first object */
}

} // namespace
#endif

/* The pages are given back, then the kernel is asked to wait, with nothing of ours run in between
 * that would map them again (a fault maps its neighbours too). */
int wait_child_lightly(const child_ref &child, siginfo_t &info)
{
#if defined(__x86_64__)
    if (child.fd >= 0) {
        code_spans spans;
        dl_iterate_phdr(find_code_spans, &spans);
#ifdef __GLIBC__
        malloc_trim(0);
#endif
        info = siginfo_t();
        for (size_t i = 0; i < spans.count; i++)
            kernel(SYS_madvise, (long)spans.from[i], (long)(spans.to[i] - spans.from[i]), MADV_DONTNEED);
        long rc;
        while ((rc = kernel(SYS_waitid, P_PIDFD, child.fd, (long)&info, WEXITED, 0)) == -EINTR)
            ;
        if (rc < 0) {
            errno = (int)-rc;
            return -1;
        }
        return 0;
    }
#endif
    return wait_child(child, info, 0);
}

bool file_grants_capabilities(const char *path) { return getxattr(path, "security.capability", nullptr, 0) > 0; }

bool privileges_frozen() { return prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1; }

namespace {

const char binfmt_misc[] = "/proc/sys/fs/binfmt_misc";

/* A file of binfmt_misc read whole into buf (at most room - 1 bytes, NUL-ended); false where it cannot be. */
bool read_small_file(const char *path, char *buf, size_t room)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t got = read(fd, buf, room - 1);
    close(fd);
    if (got < 0)
        return false;
    buf[got] = 0;
    return true;
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

/* The bytes of a line "key HEX..." of an entry into out; their count, or -1 where the line is missing. */
long entry_bytes(const char *text, const char *key, unsigned char *out, size_t room)
{
    const char *line = strstr(text, key);
    if (!line)
        return -1;
    size_t n = 0;
    for (const char *p = line + strlen(key); n < room && hex_digit(p[0]) >= 0 && hex_digit(p[1]) >= 0; p += 2)
        out[n++] = (unsigned char)(hex_digit(p[0]) << 4 | hex_digit(p[1]));
    return (long)n;
}

/* Whether the entry, as binfmt_misc shows it, is enabled and takes the file: its extension is that of the
 * path's last dot, or its magic (masked) stands at its offset of the head. */
bool entry_takes(const char *text, const char *path, const unsigned char *head, size_t n)
{
    if (strncmp(text, "enabled\n", 8))
        return false;
    if (const char *ext = strstr(text, "\nextension .")) {
        const char *dot = strrchr(path, '.');
        ext += strlen("\nextension .");
        size_t length = strcspn(ext, "\n");
        return dot && strlen(dot + 1) == length && !strncmp(dot + 1, ext, length);
    }
    const char *offset_line = strstr(text, "\noffset ");
    unsigned char magic[128], mask[128];
    long size = entry_bytes(text, "\nmagic ", magic, sizeof(magic));
    if (!offset_line || size <= 0)
        return false;
    long masked = entry_bytes(text, "\nmask ", mask, sizeof(mask));
    size_t offset = strtoul(offset_line + strlen("\noffset "), nullptr, 10);
    if (offset > n || (size_t)size > n - offset)
        return false;
    for (long i = 0; i < size; i++)
        if ((head[offset + i] ^ magic[i]) & (masked >= 0 && i < masked ? mask[i] : 0xff))
            return false;
    return true;
}

} // namespace

bool format_handler_takes(const char *path, const unsigned char *head, size_t n)
{
    char text[1024];
    std::string status = std::string(binfmt_misc) + "/status";
    if (!read_small_file(status.c_str(), text, sizeof(text)) || strncmp(text, "enabled", 7))
        return false;
    dir_stream dir;
    if (!open_directory(binfmt_misc, dir))
        return false;
    alignas(8) char records[2048];
    bool takes = false;
    long got;
    while (!takes && (got = read_directory(dir, records, sizeof(records))) > 0)
        for (long at = 0; !takes && at < got;) {
            const char *name = records + at + dir_record_name_at;
            uint16_t length;
            memcpy(&length, records + at + dir_record_length_at, sizeof(length));
            at += length;
            if (!strcmp(name, ".") || !strcmp(name, "..") || !strcmp(name, "register") || !strcmp(name, "status"))
                continue;
            std::string entry = std::string(binfmt_misc) + "/" + name;
            takes = read_small_file(entry.c_str(), text, sizeof(text)) && entry_takes(text, path, head, n);
        }
    close_directory(dir);
    return takes;
}

/* The kernel's machine (uname), asked once. */
static const char *kernel_machine()
{
    static struct utsname name;
    static bool asked = uname(&name) == 0;
    return asked ? name.machine : nullptr;
}

/* The kernel's own ELF loaders: its machine's, and on x86-64 the 32-bit ones (i386, where the
 * emulation is on; x32, where the kernel has its system calls). */
elf_verdict elf_image_runs(unsigned elf_class, unsigned machine)
{
#if defined(__x86_64__)
    if (elf_class == 2 && machine == 62)
        return elf_verdict::runs; /* ours: the kernel that runs us runs it, without asking which it is */
#endif
    const char *kernel = kernel_machine();
    if (!kernel)
        return elf_verdict::unknown;
    const struct {
        const char *kernel;
        unsigned elf_class, machine;
        elf_verdict verdict;
    } loaders[] = {
        {"x86_64", 2, 62, elf_verdict::runs},  {"x86_64", 1, 3, elf_verdict::runs},
        {"i686", 1, 3, elf_verdict::runs},     {"i586", 1, 3, elf_verdict::runs},
        {"i386", 1, 3, elf_verdict::runs},     {"aarch64", 2, 183, elf_verdict::runs},
        {"aarch64", 1, 40, elf_verdict::unknown}, /* where the kernel has 32-bit support */
    };
    bool known_kernel = false;
    for (auto &l : loaders) {
        if (strcmp(kernel, l.kernel))
            continue;
        known_kernel = true;
        if (l.elf_class == elf_class && l.machine == machine)
            return l.verdict;
    }
    if (!strcmp(kernel, "x86_64") && elf_class == 1 && machine == 62) {
        /* x32: a kernel without its system calls has no loader for it either */
        long pid = syscall(0x40000000L | SYS_getpid);
        return pid < 0 && errno == ENOSYS ? elf_verdict::refused : elf_verdict::unknown;
    }
    return known_kernel ? elf_verdict::refused : elf_verdict::unknown;
}

size_t exec_pointer_size()
{
#if defined(__x86_64__)
    return 8; /* a kernel that runs us has 64-bit pointers */
#endif
    const char *kernel = kernel_machine();
    return kernel && (strstr(kernel, "64") || !strcmp(kernel, "s390x")) ? 8 : sizeof(void *);
}

void forgo_core_dump()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

ssize_t receive_message(int fd, struct msghdr *msg) { return recvmsg(fd, msg, MSG_CMSG_CLOEXEC); }

int open_capture(const char *)
{
    int fd = memfd_create("kivo-terminal-output", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0)
        fcntl(fd, F_SETFL, O_APPEND);
    return fd;
}

void stop_capture(int fd)
{
    if (ftruncate(fd, 0) == 0)
        fcntl(fd, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SEAL);
}

bool socket_peer_uid(int fd, uid_t &uid)
{
    struct ucred cred;
    socklen_t len = sizeof(cred);
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len))
        return false;
    uid = cred.uid;
    return true;
}

int open_name_only(const char *path, int flags) { return open(path, O_PATH | flags); }

/* The link's text is the path already unless it does not fit or marks a
 * deleted file; those take the long way, through realpath. */
bool final_path(int fd, std::string &path)
{
    char link[32] = "/proc/self/fd/";
    char digits[12];
    size_t n = 0;
    for (unsigned v = (unsigned)fd; n == 0 || v; v /= 10)
        digits[n++] = char('0' + v % 10);
    size_t at = strlen(link);
    while (n)
        link[at++] = digits[--n];
    link[at] = 0;

    char buf[PATH_MAX];
    ssize_t got = fd < 0 ? -1 : readlink(link, buf, sizeof(buf));
    std::string_view target(buf, got > 0 ? (size_t)got : 0);
    if (got > 0 && (size_t)got < sizeof(buf) && !marks_deleted(target)) {
        if (target[0] != '/') {
            errno = ENOENT; /* pipe:[..], socket:[..]: no file of that name */
            return false;
        }
        path.assign(target);
        return true;
    }
    return portable::real_path(link, path);
}

bool open_directory(const char *path, dir_stream &stream)
{
    stream.fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return stream.fd >= 0;
}

long read_directory(dir_stream &stream, char *buf, size_t room) { return getdents64(stream.fd, buf, room); }

void close_directory(dir_stream &stream)
{
    close(stream.fd);
    stream.fd = -1;
}

/* ---- where a program runs: sched_setaffinity, set_mempolicy, and the node
 * lists of sysfs ---- */

namespace {

/* A list of numbers as sysfs writes them ("0-3,8,10-11\n") into bits; false when it cannot be read. */
bool read_number_list(const char *path, cpu_bits &bits)
{
    bits = {};
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[4096];
    ssize_t got = read(fd, buf, sizeof(buf) - 1);
    close(fd);
    if (got < 0)
        return false;
    buf[got] = 0;
    for (char *p = buf; *p >= '0' && *p <= '9';) {
        unsigned long first = strtoul(p, &p, 10), last = first;
        if (*p == '-')
            last = strtoul(p + 1, &p, 10);
        for (unsigned long n = first; n <= last && n < 1024; n++)
            bits.add((unsigned)n);
        if (*p == ',')
            p++;
    }
    return true;
}

const char node_root[] = "/sys/devices/system/node";

} // namespace

bool allowed_cpus(cpu_bits &cpus)
{
    cpus = {};
    return sched_getaffinity(0, sizeof(cpus.words), reinterpret_cast<cpu_set_t *>(cpus.words)) == 0;
}

unsigned highest_numa_node()
{
    cpu_bits nodes;
    unsigned highest = 0;
    if (read_number_list("/sys/devices/system/node/online", nodes))
        for (unsigned n = 0; n < 1024; n++)
            if (nodes.has(n))
                highest = n;
    return highest;
}

bool numa_node_cpus(unsigned node, cpu_bits &cpus)
{
    /* A kernel without NUMA has no nodes in sysfs: one node, every CPU. */
    if (access(node_root, F_OK) != 0) {
        if (node == 0 && (read_number_list("/sys/devices/system/cpu/online", cpus) || allowed_cpus(cpus)))
            return true;
        errno = EINVAL;
        return false;
    }
    std::string path = std::string(node_root) + "/node" + std::to_string(node) + "/cpulist";
    if (read_number_list(path.c_str(), cpus))
        return true;
    errno = EINVAL;
    return false;
}

bool keep_to_cpus(const cpu_bits &cpus)
{
    return sched_setaffinity(0, sizeof(cpus.words), reinterpret_cast<const cpu_set_t *>(cpus.words)) == 0;
}

bool placement_applies(const placement &) { return true; }

bool apply_placement(const placement &p)
{
    if (p.set_cpus && !keep_to_cpus(p.cpus))
        return false;
    if (p.node >= 0 && p.node < 1024) {
        /* MPOL_PREFERRED: the node's memory first, the others' when it has none left. A kernel
         * without NUMA refuses it (ENOSYS): the program's memory is then the system's choice. */
        unsigned long nodes[1024 / (8 * sizeof(unsigned long))] = {};
        nodes[p.node / (8 * sizeof(unsigned long))] = 1UL << (p.node % (8 * sizeof(unsigned long)));
        int saved = errno;
        syscall(SYS_set_mempolicy, 1 /* MPOL_PREFERRED */, nodes, (unsigned long)(8 * sizeof(nodes) + 1));
        errno = saved;
    }
    return true;
}

/* ---- priority: RLIMIT_NICE ---- */

__attribute__((no_sanitize("address", "undefined"))) int lowest_unprivileged_nice(int current)
{
    struct rlimit limit;
    return getrlimit(RLIMIT_NICE, &limit) != 0 ? current : lowest_nice_under_limit(current, limit.rlim_cur);
}

} // namespace kivo::platform
