/* The seam on any POSIX system: readdir for the records, fork for children,
 * their pids for waiting (looked at every 2 ms where a wait has a limit) and
 * for signals, a pipe for the readability probe, a loop over the descriptors;
 * no process name, and no name of a descriptor (a file's final path is the
 * name it was opened by). */
#include "base/platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform/portable.h"

namespace kivo::platform {

namespace {

/* Static initialisation runs on the main thread. */
const pthread_t main_thread = pthread_self();
uint32_t last_thread_id;
thread_local uint32_t this_thread_id;

} // namespace

/* Where a procfs shows it (Linux, and the BSDs that mount one), else argv0; a port asks its own
 * system (sysctl KERN_PROC_PATHNAME, _NSGetExecutablePath). */
bool executable_path(const char *argv0, std::string &path)
{
    return portable::read_link("/proc/self/exe", path) || portable::read_link("/proc/curproc/file", path) ||
           portable::executable_path(argv0, path);
}

/* Other threads are numbered in the order they first ask, past the pid. */
uint32_t thread_id()
{
    if (pthread_equal(pthread_self(), main_thread))
        return (uint32_t)getpid();
    if (!this_thread_id) {
        uint32_t id;
        do
            id = __atomic_add_fetch(&last_thread_id, 1, __ATOMIC_RELAXED);
        while (id == 0 || id == (uint32_t)getpid());
        this_thread_id = id;
    }
    return this_thread_id;
}

bool copy_readable(const void *src, void *dst, size_t n) { return portable::copy_readable(src, dst, n); }

bool shares_memory_beside_us() { return false; }

/* Always a copy of its own: POSIX has no cheaper way that may run code before the exec. */
pid_t start_child(void (*child)(void *), void *arg, child_memory, void *, size_t)
{
    pid_t pid = fork();
    if (pid == 0) {
        child(arg);
        _exit(127);
    }
    return pid;
}

/* Up to the limit of descriptors; no more than a million of them, whatever the limit says. */
void close_descriptors(unsigned first, unsigned last, descriptor_end end)
{
    const unsigned most = 1u << 20;
    struct rlimit limit;
    unsigned below = most;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < most)
        below = (unsigned)limit.rlim_cur;
    portable::close_descriptors(first, last, end, below);
}

void name_this_process(const char *) {}

/* No portable way: FreeBSD has sysctl KERN_PROC_PATHNAME, macOS _NSGetExecutablePath. */

bool follow_child(pid_t pid, child_ref &child)
{
    child.pid = pid;
    child.fd = -1;
    return !kill(pid, 0) || errno != ESRCH;
}

void unfollow_child(child_ref &) {}

int wait_child(const child_ref &child, siginfo_t &info, int options)
{
    return portable::wait_child(child.pid, info, options);
}

bool child_ended_within(const child_ref &child, int wait_ms)
{
    return portable::child_ended_within(child.pid, wait_ms);
}

int signal_child(const child_ref &child, int sig) { return kill(child.pid, sig); }

/* POSIX has no way to tie a child's life to its parent's: the job's watchdog does it (FreeBSD has
 * procctl(PROC_PDEATHSIG_CTL)). */
bool die_with_parent(pid_t)
{
    errno = ENOSYS;
    return false;
}

void outlive_parent() {}

bool ties_children() { return false; }

int wait_child_lightly(const child_ref &child, siginfo_t &info) { return wait_child(child, info, 0); }

/* A child here always has memory of its own: the C library serves it. */
namespace child_calls {
#include "base/platform/libc_child_calls.h"
int tie_to_parent(pid_t) { return ENOSYS; }
void untie() {}
} // namespace child_calls

/* POSIX knows no file capabilities, no no_new_privs, and no formats beyond the system's own. */
bool file_grants_capabilities(const char *) { return false; }

bool privileges_frozen() { return false; }

bool format_handler_takes(const char *, const unsigned char *, size_t) { return false; }

/* The images of our own kind run; whether the 32-bit images of our machine's family do, only the exec
 * can say; a system without handlers of further formats runs no other machine's. */
elf_verdict elf_image_runs(unsigned elf_class, unsigned machine)
{
    struct family {
        unsigned own_class, own_machine, sibling; /* own_class 0: unknown to us */
    };
#if defined(__x86_64__)
    constexpr family ours = {2, 62, 3};
#elif defined(__i386__)
    constexpr family ours = {1, 3, 0};
#elif defined(__aarch64__)
    constexpr family ours = {2, 183, 40};
#else
    constexpr family ours = {0, 0, 0};
#endif
    if (!ours.own_class)
        return elf_verdict::unknown;
    if (elf_class == ours.own_class && machine == ours.own_machine)
        return elf_verdict::runs;
    return elf_class == 1 && ours.sibling && machine == ours.sibling ? elf_verdict::unknown : elf_verdict::refused;
}

size_t exec_pointer_size() { return sizeof(void *); }

void forgo_core_dump()
{
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

/* The descriptors arrive inheritable and are marked at once: a program started by another thread in
 * between could inherit them (the layer serves single-threaded programs). */
bool ends_of_others_known() { return false; }

bool ended_status(const child_ref &, int &) { return false; }

int open_capture(const char *dir)
{
    char name[4096];
    if (snprintf(name, sizeof(name), "%s/output-XXXXXX", dir) >= (int)sizeof(name)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = mkstemp(name);
    if (fd < 0)
        return -1;
    unlink(name);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, O_APPEND);
    return fd;
}

void stop_capture(int fd)
{
    int ignored = ftruncate(fd, 0);
    (void)ignored;
}

ssize_t receive_message(int fd, struct msghdr *msg)
{
    ssize_t got = recvmsg(fd, msg, 0);
    for (struct cmsghdr *c = got >= 0 ? CMSG_FIRSTHDR(msg) : nullptr; c; c = CMSG_NXTHDR(msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
            for (size_t at = 0; CMSG_LEN(at + sizeof(int)) <= c->cmsg_len; at += sizeof(int)) {
                int received;
                memcpy(&received, CMSG_DATA(c) + at, sizeof(int));
                fcntl(received, F_SETFD, FD_CLOEXEC);
            }
    return got;
}

/* getpeereid where the system has it; elsewhere the socket's private directory and the token stand alone. */
bool socket_peer_uid(int fd, uid_t &uid)
{
#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__) || defined(__DragonFly__)
    gid_t gid;
    return getpeereid(fd, &uid, &gid) == 0;
#else
    (void)fd;
    (void)uid;
    errno = ENOSYS;
    return false;
#endif
}

int open_name_only(const char *path, int flags) { return open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK | flags); }

/* No way to ask a descriptor for its name: the name it was opened by serves (file.cpp). */
bool final_path(int, std::string &)
{
    errno = ENOENT;
    return false;
}

bool open_directory(const char *path, dir_stream &stream)
{
    int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    stream.fd = fd;
    stream.dir = dir;
    stream.pending = nullptr;
    return true;
}

/* A record that does not fit waits in the stream: readdir keeps it valid
 * until it is called again. */
long read_directory(dir_stream &stream, char *buf, size_t room)
{
    DIR *dir = static_cast<DIR *>(stream.dir);
    size_t used = 0;
    for (;;) {
        const struct dirent *entry = static_cast<const struct dirent *>(stream.pending);
        if (!entry) {
            errno = 0;
            if (!(entry = readdir(dir)))
                return used || !errno ? (long)used : -1;
        }
        size_t n = strlen(entry->d_name);
        size_t length = (dir_record_name_at + n + 1 + 7) & ~size_t(7);
        if (length > room - used) {
            stream.pending = entry;
            if (used)
                return (long)used;
            errno = EINVAL;
            return -1;
        }
        stream.pending = nullptr;
        char *record = buf + used;
        uint64_t inode = (uint64_t)entry->d_ino, offset = 0;
        uint16_t record_length = (uint16_t)length;
        memcpy(record, &inode, 8);
        memcpy(record + 8, &offset, 8);
        memcpy(record + dir_record_length_at, &record_length, 2);
        memset(record + dir_record_length_at + 2, 0, length - dir_record_length_at - 2);
        memcpy(record + dir_record_name_at, entry->d_name, n);
        used += length;
    }
}

void close_directory(dir_stream &stream)
{
    closedir(static_cast<DIR *>(stream.dir));
    stream.dir = nullptr;
    stream.fd = -1;
}

/* ---- where a program runs: POSIX has no call that keeps a program to CPUs, so
 * only "every CPU" is honoured, and it asks for nothing; one node, no memory policy ---- */

bool allowed_cpus(cpu_bits &cpus)
{
    cpus = {};
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    for (long n = 0; n < (online > 0 ? online : 1) && n < 1024; n++)
        cpus.add((unsigned)n);
    return true;
}

unsigned highest_numa_node() { return 0; }

bool numa_node_cpus(unsigned node, cpu_bits &cpus)
{
    if (node == 0)
        return allowed_cpus(cpus);
    errno = EINVAL;
    return false;
}

bool keep_to_cpus(const cpu_bits &cpus)
{
    cpu_bits all;
    allowed_cpus(all);
    if (all.within(cpus))
        return true;
    errno = cpus.empty() ? EINVAL : ENOSYS;
    return false;
}

bool placement_applies(const placement &p) { return !p.set_cpus || keep_to_cpus(p.cpus); }

bool apply_placement(const placement &p) { return placement_applies(p); }

/* ---- priority: POSIX lets a process only lower its own ---- */

__attribute__((no_sanitize("address", "undefined"))) int lowest_unprivileged_nice(int current)
{
    return current;
}

} // namespace kivo::platform
