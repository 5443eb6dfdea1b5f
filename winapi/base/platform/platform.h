/* The platform seam: what the layer asks of the system beyond plain POSIX.
 * One implementation a platform, chosen at configure time (KIVO_PLATFORM):
 * linux.cpp, and posix.cpp for any POSIX system. Each function's line says
 * what every implementation guarantees ("Linux:" where it gives more). None
 * traces or sets the last error: the debug channels stand on them. */
#ifndef KIVO_BASE_PLATFORM_PLATFORM_H
#define KIVO_BASE_PLATFORM_PLATFORM_H

#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <string>

namespace kivo::platform {

/* ---- threads and memory ---- */

/* The calling thread's id: no other live thread of the process has it, and the main thread's is the pid. */
uint32_t thread_id();

/* Copies n bytes from src to dst if every one of them is readable, without ever faulting; else false. */
bool copy_readable(const void *src, void *dst, size_t n);

/* The absolute path of the running program's file, links resolved. Linux: /proc/self/exe; elsewhere
 * what a procfs shows, or argv0 when it holds a slash (from the current directory), else false with
 * errno ENOENT. */
bool executable_path(const char *argv0, std::string &path);

/* ---- children ---- */

/* The memory a new child runs in: a copy of ours, beside us, so that it may wait before its exec;
 * perhaps ours (Linux: it is, and we wait until it has executed or ended); or ours while it runs beside
 * us, where the system gives it so (shares_memory_beside_us), else a copy. A child beside us in our
 * memory makes only the calls of child_calls (our errno is its errno too), and what it reads of our
 * memory, its stack included, must stay as it is until it has executed or ended. */
enum class child_memory { maybe_ours, its_own, beside_us };

/* Whether a child_memory::beside_us child runs in our memory: Linux on x86-64 and i386, not under
 * valgrind (which runs no such child), not built with the sanitizers (whose runtime would run in it
 * beside us). */
bool shares_memory_beside_us();

/* Runs child(arg) (async-signal-safe calls, then execve or _exit) in a new process; its pid or -1 with
 * errno. A child beside us runs on stack (stack_size bytes), which the caller keeps until then. */
pid_t start_child(void (*child)(void *), void *arg, child_memory memory, void *stack = nullptr,
                  size_t stack_size = 0);

/* What a child that may run in our memory beside us calls: none of them touches errno, the caller's
 * too; each gives 0 (or a count) or -errno. */
namespace child_calls {
long close(int fd);
long chdir(const char *dir);
/* The nice value wanted, or where that is refused the nearest one that the limit lets us set
 * (lowest_unprivileged_nice). */
void take_nice(int wanted);
long send(int fd, const void *buf, size_t n); /* no SIGPIPE */
long read(int fd, void *buf, size_t n);       /* EINTR retried */
long set_signal_mask(const sigset_t &mask);
/* In a child that start_child started in our memory (beside_us, maybe_ours): every signal that has a
 * handler of ours gets the default again, where the kernel did not start it without them; no handler
 * of ours may run in our memory. A child with a copy of it needs none of this: its exec resets them. */
void default_handlers();
long exec(const char *path, char *const argv[], char *const envp[]);
[[noreturn]] void exit(int code);
/* die_with_parent's tie: 0 when tied, else why not (ESRCH: that parent has ended, ENOSYS: no such tie). */
int tie_to_parent(pid_t parent);
/* outlive_parent's. */
void untie();
/* close_descriptors(first, ~0U, descriptor_end::at_exec)'s. */
void close_at_exec(unsigned first);
} // namespace child_calls

/* What close_descriptors does to each: closes it, or only marks it close-on-exec. */
enum class descriptor_end { now, at_exec };

/* Closes the descriptors first..last (~0U: all from first), now or at the exec; signal-safe. */
void close_descriptors(unsigned first, unsigned last, descriptor_end end);

/* Gives this process the name, of up to 15 bytes, that ps shows; Linux only, elsewhere nothing happens. */
void name_this_process(const char *name);

/* A child of ours as followed: fd is -1, or (Linux: a pidfd) polls readable once the child has ended and
 * keeps waits and signals from a process that took the pid over; the pid stays the child's until collected. */
struct child_ref {
    pid_t pid = 0;
    int fd = -1;
};

/* Starts following pid, a child of ours; false with errno when it cannot be followed (no such process). */
bool follow_child(pid_t pid, child_ref &child);

/* Releases what follow_child took; the child itself is not touched. */
void unfollow_child(child_ref &child);

/* waitid(WEXITED | options) on the child, EINTR retried: 0 with info (si_pid 0: running), or -1 with errno. */
int wait_child(const child_ref &child, siginfo_t &info, int options);

/* wait_child until the child has ended, for a wait that has lasted: first the pages of our code and
 * read-only data, and the heap's free ones, are given back, which it does not need meanwhile (the code
 * comes back from its file as it runs again). Linux on x86-64: MADV_DONTNEED on the program's segments
 * that are not writable, malloc_trim; elsewhere wait_child alone. */
int wait_child_lightly(const child_ref &child, siginfo_t &info);

/* Whether the child has ended, collected or not, waiting up to wait_ms (-1: until it has; no fd: 2 ms looks). */
bool child_ended_within(const child_ref &child, int wait_ms);

/* Sends sig to the child (through fd when there is one): 0, or -1 with errno. */
int signal_child(const child_ref &child, int sig);

/* Whether the end of a process that is not our child can be told, its wait status included, from what
 * follow_child took of it (which works on any process one may signal), whoever collects it: Linux since
 * 6.15 (the pidfd's exit information), tried once a process; elsewhere not. */
bool ends_of_others_known();

/* For a process followed so, once it has ended (its fd polled readable): its wait status, as waitpid gives
 * it; false where it cannot be told. */
bool ended_status(const child_ref &process, int &status);

/* Called in a child that its parent started (start_child), before it executes anything: the system kills it
 * (SIGKILL) when the parent thread that started it ends, however it ends, with no process watching. False with
 * errno: ESRCH when that parent has ended already (the child must not go on), ENOSYS where the system has no
 * such tie. Linux: PR_SET_PDEATHSIG, which the kernel drops when the child executes a program that gains
 * privileges (set-user-id, set-group-id, file capabilities) or changes its credentials. */
bool die_with_parent(pid_t parent);

/* Undoes die_with_parent in the child: it outlives its parent again. */
void outlive_parent();

/* Whether die_with_parent ties a child here (Linux: it does; a child says so itself where it cannot). */
bool ties_children();

/* ---- what executing a program gives it ---- */

/* Whether the file carries capabilities that executing it grants (Linux: its security.capability
 * attribute, readable whatever the file's mode); false where the system has none. */
bool file_grants_capabilities(const char *path);

/* Whether this process may no longer gain privileges by executing a program (Linux: no_new_privs,
 * which set-user-id bits and file capabilities then do not honour); false where the system has no such
 * state. */
bool privileges_frozen();

/* Whether a handler of further formats registered with the system takes the file at path whose first
 * bytes are head (n of them, as the kernel reads them: at most 256, zeros past the file's end) before the
 * kernel's own formats look at it (Linux: an enabled entry of binfmt_misc whose magic or extension it
 * has); false where the system has no such handlers. */
bool format_handler_takes(const char *path, const unsigned char *head, size_t n);

/* Whether the system's kernel runs ELF images of this class (1: 32-bit, 2: 64-bit) and e_machine. */
enum class elf_verdict { runs, refused, unknown };
elf_verdict elf_image_runs(unsigned elf_class, unsigned machine);

/* The size of the pointers to the arguments and variables that execve counts against its limit: the
 * kernel's own, whatever our program's (Linux: 8 for a 32-bit program on a 64-bit kernel). */
size_t exec_pointer_size();

/* This process will leave no core dump when a signal ends it (RLIMIT_CORE 0; Linux: not dumpable, which
 * a core pattern that pipes honours too). */
void forgo_core_dump();

/* ---- the console route: checking who connects ---- */

/* The user id of the process at the other end of a connected AF_UNIX stream socket (Linux: SO_PEERCRED);
 * false with errno, ENOSYS where the system cannot tell. */
bool socket_peer_uid(int fd, uid_t &uid);

/* recvmsg(fd, msg, 0), EINTR not retried, with every descriptor it brings marked close-on-exec: at once
 * where the system can (Linux: MSG_CMSG_CLOEXEC), elsewhere right after. */
ssize_t receive_message(int fd, struct msghdr *msg);

/* Where a terminal's output (0-2 but its input) goes while we wait for its host: a file of ours alone, read and
 * written (O_APPEND) through the descriptor returned, close-on-exec; Linux: a memfd, elsewhere a file
 * made in dir and unlinked at once. -1 with errno where none can be had. */
int open_capture(const char *dir);

/* The terminal runs on with the window: what it has written goes, and where the system can, the file
 * takes no more (Linux: sealed against growth, so that its later writes fail without a signal and cost
 * no memory; elsewhere they land in the file, as they would in the terminal it was started from). */
void stop_capture(int fd);

/* ---- files ---- */

/* An fd that names the file, not to read or write through (flags: O_CLOEXEC, O_DIRECTORY); Linux: unreadable too. */
int open_name_only(const char *path, int flags);

/* The path of the file open as fd now, renames followed, where the system tells it (Linux); false with errno
 * where it does not (elsewhere: ENOENT), or when the file is gone or a pipe. */
bool final_path(int fd, std::string &path);

/* ---- directories ---- */

/* read_directory's records, laid out as getdents64's: inode (8 bytes), offset (8), record length (2, a
 * multiple of 8), type (1, 0 where unknown), then the name, NUL-terminated. */
constexpr size_t dir_record_length_at = 16;
constexpr size_t dir_record_name_at = 19;

/* A directory open for reading; the fields belong to the implementation. */
struct dir_stream {
    int fd = -1;
    void *dir = nullptr;
    const void *pending = nullptr;
};

/* Opens the directory at path for read_directory (close-on-exec); false with errno. */
bool open_directory(const char *path, dir_stream &stream);

/* Fills buf with whole records: their bytes, 0 at the end, or -1 with errno (EINVAL: not one fits in room). */
long read_directory(dir_stream &stream, char *buf, size_t room);

/* Closes what open_directory opened. */
void close_directory(dir_stream &stream);

/* ---- where a program runs: its CPUs and its memory ---- */

/* CPUs by number: bit n % 64 of words[n / 64] is CPU n; 1024 of them, as many as the system's calls take. */
struct cpu_bits {
    uint64_t words[16] = {};
    bool has(unsigned cpu) const { return cpu < 1024 && (words[cpu / 64] >> (cpu % 64) & 1); }
    void add(unsigned cpu)
    {
        if (cpu < 1024)
            words[cpu / 64] |= (uint64_t)1 << (cpu % 64);
    }
    bool empty() const
    {
        for (uint64_t w : words)
            if (w)
                return false;
        return true;
    }
    /* Whether every CPU here is one of all's. */
    bool within(const cpu_bits &all) const
    {
        for (size_t k = 0; k < sizeof(words) / sizeof(words[0]); k++)
            if (words[k] & ~all.words[k])
                return false;
        return true;
    }
};

/* The CPUs this process may run on. Linux: its affinity (sched_getaffinity); elsewhere every CPU online. */
bool allowed_cpus(cpu_bits &cpus);

/* The highest NUMA node number: 0 where the system has one node, or no NUMA at all. */
unsigned highest_numa_node();

/* The CPUs of NUMA node `node`; false with errno EINVAL where there is no such node. Where the
 * system knows no NUMA, node 0 holds every CPU. */
bool numa_node_cpus(unsigned node, cpu_bits &cpus);

/* Keeps this process, and what it starts from now on, to cpus: false with errno (EINVAL: not one
 * of them is allowed; ENOSYS where the system cannot, unless cpus hold every CPU: nothing to do). */
bool keep_to_cpus(const cpu_bits &cpus);

/* Where a new program is to run, settled by its parent and applied in the child before it
 * executes the program: its CPUs, and the NUMA node whose memory it takes first. */
struct placement {
    bool set_cpus = false;
    cpu_bits cpus;
    int node = -1; /* -1: memory as ours */
};

/* Whether this system can apply p (placement_applies), and applying it to the calling process
 * (apply_placement: async-signal-safe, for a child before its exec); both false with errno
 * (ENOSYS where the system cannot keep a program to CPUs). A memory policy that the system does
 * not offer is left out, as is the node where its memory is not the system's to give. */
bool placement_applies(const placement &p);
bool apply_placement(const placement &p);

/* ---- priority ---- */

/* The lowest nice value this process may set without privilege, given its own (current): that one,
 * or lower where the system grants more. Linux: what RLIMIT_NICE allows (20 - its soft limit).
 * Async-signal-safe, for a child before its exec. */
int lowest_unprivileged_nice(int current);

/* Of RLIMIT_NICE's soft limit (20 - the lowest nice value allowed: 0 allows none below 20, 40 or more
 * -20), the lowest nice value a process at current may take. */
inline int lowest_nice_under_limit(int current, unsigned long long soft_limit)
{
    int lowest = soft_limit >= 40 ? -20 : 20 - (int)soft_limit;
    return lowest < current ? lowest : current;
}

} // namespace kivo::platform

#endif
