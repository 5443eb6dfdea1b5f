/* What execve would refuse, known before it runs (exec_check.cpp): a child
 * whose exec waits (spawn_request::hold) is checked before it is started, so
 * that its creation can fail as the exec would have, with the error and the
 * hint that name what is wrong. */
#ifndef KIVO_INTERNAL_EXEC_CHECK_H
#define KIVO_INTERNAL_EXEC_CHECK_H

#include <windows.h>

#include <string>

namespace kivo {

struct exec_outlook {
    int refusal = 0;         /* the errno execve would fail with; 0: none that can be known before */
    DWORD error = 0;         /* CreateProcessW's error for it */
    bool privileged = false; /* the program gains privileges when executed (set-user-id, set-group-id,
                                file capabilities): the kernel then drops a child's tie to its parent */
    std::string reason;      /* a refusal that names an interpreter or loader, in words */
};

/* Where check_exec says a refusal that names an interpreter or loader: on the
 * err class of channel process, or only in exec_outlook::reason, for a caller
 * that says it in a line of its own. */
enum class refusal_said { on_err_line, to_caller };

/* The file, its chain of #! interpreters and an ELF image's loader, read by
 * the image reader (internal/image_reader.h), and the size of argv and envp
 * against the kernel's limits, as execve meets them in dir (NULL: the current
 * directory). A refusal that names an interpreter is said as said asks. What
 * only the exec can tell (a file busy being written, a format that a
 * registered handler takes, memory) is left to it. */
exec_outlook check_exec(const char *path, char *const argv[], char *const envp[], const char *dir,
                        refusal_said said = refusal_said::on_err_line);

/* Why an exec failed with err, in words, for the line that says so. */
const char *exec_failure_cause(int err);

} // namespace kivo

#endif
