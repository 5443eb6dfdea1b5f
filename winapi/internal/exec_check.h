/* What execve would refuse, known before it runs (exec_check.cpp): a child
 * whose exec waits (spawn_request::hold) is checked at once, so that its
 * creation can fail as the exec would have. */
#ifndef KIVO_INTERNAL_EXEC_CHECK_H
#define KIVO_INTERNAL_EXEC_CHECK_H

namespace kivo {

struct exec_outlook {
    int refusal = 0;         /* the errno execve would fail with; 0: none that can be known before */
    bool privileged = false; /* the program gains privileges when executed (set-user-id, set-group-id,
                                file capabilities): the kernel then drops a child's tie to its parent */
};

/* The file, its chain of #! interpreters and an ELF image's loader, and the
 * size of argv and envp against the kernel's limits, as execve meets them in
 * the current directory. Allocates nothing: it runs in a child about to
 * execute. What only the exec can tell (a file busy being written, a format
 * that a registered handler may take, memory) is left to it. */
exec_outlook check_exec(const char *path, char *const argv[], char *const envp[]);

} // namespace kivo

#endif
