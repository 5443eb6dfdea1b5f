/* Starting a Unix program the way CreateProcessW needs it. */
#ifndef KIVO_INTERNAL_SPAWN_H
#define KIVO_INTERNAL_SPAWN_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kivo {

struct spawn_request {
    const char *path;        /* what to execute */
    char *const *argv;
    char *const *envp;
    const char *dir;         /* NULL: ours */
    bool set_nice = false;   /* nice is the value to ask for */
    int nice = 0;
    bool inherit_fds = false; /* false: only 0-2 pass */
    bool detach = false;     /* a terminal window: a session of its own, 0-2 on /dev/null */
    bool foreground = false; /* a process group of its own, the foreground one of the terminal on 0 */
};

/* The pid of the started program, or -1 with the last error set. A failed exec
 * is reported here, never as a child that exits 127. */
pid_t spawn_process(const spawn_request &req);

/* The words as a spawn_request's argv or envp: their pointers and a NULL. */
std::vector<char *> pointers_to(std::vector<std::string> &words);

} // namespace kivo

#endif
