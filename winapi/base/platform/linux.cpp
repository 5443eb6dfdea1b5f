/* The seam on Linux: pidfds, the parent-death signal, getdents64, /proc/self/fd,
 * process_vm_readv, clone(CLONE_VM | CLONE_VFORK), close_range, prctl, file capabilities,
 * binfmt_misc and MSG_CMSG_CLOEXEC. Where the running
 * kernel lacks one of them (pidfds before 5.3 or under valgrind, close_range
 * before 5.9, CLOSE_RANGE_CLOEXEC before 5.11, process_vm_readv where it is
 * filtered), the plain POSIX way serves (portable.cpp). */
#include "base/platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string_view>

#include "base/platform/portable.h"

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

} // namespace

/* Sharing our memory, the child copies nothing, and we wait (CLONE_VFORK) until it has executed its
 * program; a child that may wait before its exec gets a copy of its own. */
pid_t start_child(void (*child)(void *), void *arg, child_memory memory)
{
    if (memory == child_memory::its_own) {
        pid_t pid = fork();
        if (pid == 0) {
            child(arg);
            _exit(127);
        }
        return pid;
    }
    void *stack = mmap(nullptr, child_stack_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                       -1, 0);
    if (stack == MAP_FAILED)
        return -1;
    child_call call = {child, arg};
    pid_t pid = clone(run_child, static_cast<char *>(stack) + child_stack_size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                      &call);
    int clone_errno = errno;
    munmap(stack, child_stack_size);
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
    child.fd = pidfd_open(pid, 0);
    return child.fd >= 0 || errno == ENOSYS; /* without pidfds the pid serves */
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

bool child_ended_within(const child_ref &child, int wait_ms)
{
    if (child.fd < 0)
        return portable::child_ended_within(child.pid, wait_ms);
    struct pollfd pfd = {child.fd, POLLIN, 0};
    return poll(&pfd, 1, wait_ms) == 1;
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

bool file_grants_capabilities(const char *path) { return getxattr(path, "security.capability", nullptr, 0) > 0; }

bool privileges_frozen() { return prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1; }

/* Any entry of binfmt_misc but its two controls. */
bool format_handlers_registered()
{
    dir_stream dir;
    if (!open_directory("/proc/sys/fs/binfmt_misc", dir))
        return false;
    alignas(8) char records[2048];
    bool found = false;
    long got;
    while (!found && (got = read_directory(dir, records, sizeof(records))) > 0)
        for (long at = 0; at < got;) {
            const char *name = records + at + dir_record_name_at;
            uint16_t length;
            memcpy(&length, records + at + dir_record_length_at, sizeof(length));
            at += length;
            if (strcmp(name, ".") && strcmp(name, "..") && strcmp(name, "register") && strcmp(name, "status"))
                found = true;
        }
    close_directory(dir);
    return found;
}

ssize_t receive_message(int fd, struct msghdr *msg) { return recvmsg(fd, msg, MSG_CMSG_CLOEXEC); }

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

} // namespace kivo::platform
