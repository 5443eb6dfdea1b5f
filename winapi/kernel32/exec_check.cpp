/* The checks execve makes before it commits, made beforehand: the file is a
 * regular one we may execute (its file system not mounted noexec), it is an
 * ELF image of a kind that runs or a #! script, each interpreter it names
 * exists and may be executed in turn, and the arguments and environment fit
 * the kernel's limits. A file of no format we know fails as ENOEXEC only when
 * no format handler is registered with the kernel (binfmt_misc). */
#include "internal/exec_check.h"

#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/platform/platform.h"

namespace kivo {

namespace {

/* The kernel follows this many interpreters of interpreters. */
const int max_interpreters = 5;
/* What the kernel reads of a #! line, and the longest single argument or variable. */
const size_t script_head = 256;
const size_t max_arg_length = 32 * 4096;

/* The arguments, the environment and the pointers to them must fit a quarter
 * of the stack limit (at most 6 MiB, at least 128 KiB). */
int size_refusal(const char *path, char *const argv[], char *const envp[])
{
    struct rlimit stack;
    unsigned long long limit = 6ULL << 20;
    if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur / 4 < limit)
        limit = stack.rlim_cur / 4;
    if (limit < 128 * 1024)
        limit = 128 * 1024;
    unsigned long long total = strlen(path) + 1, pointers = 0;
    for (char *const *list : {argv, envp})
        for (char *const *s = list; s && *s; s++) {
            size_t n = strlen(*s) + 1;
            if (n > max_arg_length)
                return E2BIG;
            total += n;
            pointers++;
        }
    if (pointers == 0)
        pointers = 1;
    return total + pointers * sizeof(void *) > limit ? E2BIG : 0;
}

/* Executing the file raises the caller's privileges: set-user-id or -group-id
 * to another user or group, or file capabilities for one who is not root;
 * not on a file system mounted nosuid, nor under no_new_privs. */
bool gains_privileges(const char *file, const struct stat &st)
{
    bool setid = ((st.st_mode & S_ISUID) && st.st_uid != geteuid()) ||
                 ((st.st_mode & S_ISGID) && (st.st_mode & S_IXGRP) && st.st_gid != getegid());
    bool caps = !setid && geteuid() != 0 && platform::file_grants_capabilities(file);
    if (!setid && !caps)
        return false;
    struct statvfs fs;
    if (statvfs(file, &fs) == 0 && (fs.f_flag & ST_NOSUID))
        return false;
    return !platform::privileges_frozen();
}

/* A file execve may open: a regular file with execute permission for us. */
int open_refusal(const char *file, struct stat &st)
{
    if (stat(file, &st))
        return errno;
    if (!S_ISREG(st.st_mode))
        return EACCES;
    if (faccessat(AT_FDCWD, file, X_OK, AT_EACCESS))
        return errno;
    return 0;
}

template <class Ehdr, class Phdr> int elf_refusal(int fd, const unsigned char *head)
{
    Ehdr eh;
    memcpy(&eh, head, sizeof(eh));
    /* the kernel's own checks of the header: a kind that runs, program headers it can read whole */
    if ((eh.e_type != ET_EXEC && eh.e_type != ET_DYN) || eh.e_phentsize != sizeof(Phdr) || eh.e_phnum < 1 ||
        eh.e_phnum > 65536 / sizeof(Phdr))
        return ENOEXEC;
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        Phdr ph;
        if (pread(fd, &ph, sizeof(ph), (off_t)(eh.e_phoff + (off_t)i * sizeof(ph))) != (ssize_t)sizeof(ph))
            return ENOEXEC;
        if (ph.p_type != PT_INTERP)
            continue;
        char loader[4096];
        if (ph.p_filesz < 2 || ph.p_filesz > sizeof(loader) ||
            pread(fd, loader, ph.p_filesz, (off_t)ph.p_offset) != (ssize_t)ph.p_filesz ||
            loader[ph.p_filesz - 1] != 0)
            return ENOEXEC;
        struct stat st;
        return open_refusal(loader, st);
    }
    return 0;
}

} // namespace

exec_outlook check_exec(const char *path, char *const argv[], char *const envp[])
{
    exec_outlook out;
    if ((out.refusal = size_refusal(path, argv, envp)))
        return out;
    char names[2][script_head];
    const char *file = path;
    for (int depth = 0;; depth++) {
        if (depth > max_interpreters) {
            out.refusal = ELOOP;
            return out;
        }
        struct stat st;
        if ((out.refusal = open_refusal(file, st)))
            return out;
        int fd = open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return out; /* execute-only: only the exec can look inside */
        unsigned char head[script_head] = {};
        ssize_t got = pread(fd, head, sizeof(head), 0);
        if (got >= (ssize_t)sizeof(Elf64_Ehdr) && !memcmp(head, ELFMAG, SELFMAG)) {
            if (head[EI_CLASS] == ELFCLASS64)
                out.refusal = elf_refusal<Elf64_Ehdr, Elf64_Phdr>(fd, head);
            else if (head[EI_CLASS] == ELFCLASS32)
                out.refusal = elf_refusal<Elf32_Ehdr, Elf32_Phdr>(fd, head);
            else
                out.refusal = ENOEXEC;
            close(fd);
            if (!out.refusal)
                out.privileged = gains_privileges(file, st);
            return out;
        }
        close(fd);
        if (got < 2 || head[0] != '#' || head[1] != '!') {
            if (!platform::format_handlers_registered())
                out.refusal = ENOEXEC;
            return out;
        }
        /* #!interpreter: its name runs to the first blank or the end of the line */
        const char *p = reinterpret_cast<const char *>(head) + 2,
                   *end = reinterpret_cast<const char *>(head) + sizeof(head); /* NULs past the file's end */
        while (p < end && (*p == ' ' || *p == '\t'))
            p++;
        size_t n = 0;
        while (p + n < end && p[n] != ' ' && p[n] != '\t' && p[n] != '\n' && p[n] != 0)
            n++;
        if (n == 0 || p + n == end) { /* no interpreter, or a name longer than the kernel reads */
            out.refusal = ENOEXEC;
            return out;
        }
        char *next = names[depth % 2];
        memcpy(next, p, n);
        next[n] = 0;
        file = next;
    }
}

} // namespace kivo
