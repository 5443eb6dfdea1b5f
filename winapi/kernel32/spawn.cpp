/* A child started by the platform (on Linux in our memory, without a copy)
 * sets itself up and executes the program; its set-up failures come back
 * through a close-on-exec pipe (end of file means the exec succeeded). */
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "base/error.h"
#include "internal/file.h"
#include "internal/process_object.h"
#include "internal/signal_window.h"
#include "internal/spawn.h"
#include "kivo/debug.h"
#include "base/platform/platform.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

namespace {

enum class failed_step : int { directory = 1, exec };

struct failure_report {
    failed_step step;
    int err;
};

struct child_args {
    const spawn_request *req;
    int report_fd;
    sigset_t mask; /* the signal mask for the new program */
};

[[noreturn]] void child_fail(const child_args *a, failed_step step)
{
    failure_report r = {step, errno};
    ssize_t ignored = write(a->report_fd, &r, sizeof(r));
    (void)ignored;
    _exit(127);
}

/* May run in our memory while we are suspended: only system calls, no allocation. */
__attribute__((no_sanitize("address", "undefined"))) void child_main(void *p)
{
    const child_args *a = static_cast<const child_args *>(p);
    const spawn_request *req = a->req;

    /* Our handlers must not run on shared memory; exec resets them anyway. */
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction sa;
        if (sigaction(sig, nullptr, &sa) || sa.sa_handler == SIG_IGN || sa.sa_handler == SIG_DFL)
            continue;
        sa.sa_handler = SIG_DFL;
        sa.sa_flags = 0;
        sigaction(sig, &sa, nullptr);
    }
    if (req->dir && chdir(req->dir))
        child_fail(a, failed_step::directory);
    if (req->set_nice)
        setpriority(PRIO_PROCESS, 0, req->nice); /* not permitted: keep what we have */
    /* A terminal window of the console route: our terminal's signals never
     * reach it, and it holds none of our standard handles. */
    if (req->detach) {
        setsid();
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            for (int fd = 0; fd <= 2; fd++)
                dup2(null, fd);
            if (null > 2)
                close(null);
        }
    }
    /* The program of a console host: the window shows it, and the keys reach it alone.
     * Every signal is blocked here, so the terminal lets a background group take it;
     * where there is no terminal to take, it stays in the group it came from. */
    if (req->foreground) {
        pid_t group = getpgrp();
        if (!setpgid(0, 0) && tcsetpgrp(0, getpid()))
            setpgid(0, group);
    }
    if (!req->inherit_fds)
        kivo::platform::close_descriptors(3, ~0U, true);
    sigprocmask(SIG_SETMASK, &a->mask, nullptr);
    execve(req->path, req->argv, req->envp);
    child_fail(a, failed_step::exec);
}

/* The program that runs a file: the first word of its #! line, or an ELF
 * image's loader (PT_INTERP); empty when it names none. */
template <class Ehdr, class Phdr> std::string elf_interpreter(int fd, const Ehdr &eh)
{
    for (unsigned i = 0; i < eh.e_phnum; i++) {
        Phdr ph;
        if (pread(fd, &ph, sizeof(ph), (off_t)(eh.e_phoff + (off_t)i * eh.e_phentsize)) != (ssize_t)sizeof(ph))
            break;
        if (ph.p_type == PT_INTERP && ph.p_filesz > 0 && ph.p_filesz < 4096) {
            std::string name(ph.p_filesz, '\0');
            if (pread(fd, name.data(), name.size(), (off_t)ph.p_offset) != (ssize_t)name.size())
                break;
            return name.c_str();
        }
    }
    return "";
}

std::string interpreter_of(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return "";
    char head[256] = {};
    ssize_t got = pread(fd, head, sizeof(head) - 1, 0);
    std::string name;
    if (got > 2 && head[0] == '#' && head[1] == '!') {
        const char *p = head + 2;
        p += strspn(p, " \t");
        name.assign(p, strcspn(p, " \t\n"));
    } else if (got >= (ssize_t)sizeof(Elf64_Ehdr) && !memcmp(head, ELFMAG, SELFMAG)) {
        Elf64_Ehdr e64;
        Elf32_Ehdr e32;
        memcpy(&e64, head, sizeof(e64));
        memcpy(&e32, head, sizeof(e32));
        if (head[EI_CLASS] == ELFCLASS64)
            name = elf_interpreter<Elf64_Ehdr, Elf64_Phdr>(fd, e64);
        else if (head[EI_CLASS] == ELFCLASS32)
            name = elf_interpreter<Elf32_Ehdr, Elf32_Phdr>(fd, e32);
    }
    close(fd);
    return name;
}

DWORD error_of(const failure_report &r, const char *path)
{
    if (r.step == failed_step::directory)
        return ERROR_DIRECTORY;
    if (r.err == ENOENT && !access(path, F_OK)) {
        /* the file is there: what is missing is the program that was to run it */
        WARN("the interpreter %s of %s is missing\n", interpreter_of(path).c_str(), path);
        return ERROR_BAD_EXE_FORMAT;
    }
    if (r.err == ENOENT || r.err == ENOTDIR)
        return set_path_error(r.err, path);
    if (r.err == E2BIG) /* the kernel's limit on arguments, not the file's name */
        return ERROR_FILENAME_EXCED_RANGE;
    return win_error_from_errno(r.err);
}

} // namespace

pid_t spawn_process(const spawn_request &req)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC)) {
        set_error_from_errno();
        return -1;
    }
    child_args args;
    args.req = &req;
    args.report_fd = report[1];
    sigset_t all;
    sigfillset(&all);
    callers_signal_mask(args.mask); /* not the ending signals a window holds */
    sigset_t ours;
    pthread_sigmask(SIG_BLOCK, &all, &ours);
    pid_t pid = platform::start_child(child_main, &args);
    int start_errno = errno;
    pthread_sigmask(SIG_SETMASK, &ours, nullptr);
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        SetLastError(win_error_from_errno(start_errno));
        return -1;
    }

    failure_report r;
    ssize_t got;
    do
        got = read(report[0], &r, sizeof(r));
    while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == (ssize_t)sizeof(r)) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
            ;
        SetLastError(error_of(r, req.path));
        return -1;
    }
    return pid;
}

std::vector<char *> pointers_to(std::vector<std::string> &words)
{
    std::vector<char *> v;
    v.reserve(words.size() + 1);
    for (auto &w : words)
        v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

} // namespace kivo
