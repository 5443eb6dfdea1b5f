/* The Unix entry of a program built on the layer: hand argv to the runtime and
 * run the program's own entry point, as the loader would on Windows. */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "internal/startup.h"

extern "C" int wmainCRTStartup(void);

/* Windows has no SIGPIPE: a write to a pipe without reader fails, the
 * diagnostics on stderr included. A handler rather than SIG_IGN, so that the
 * programs we start get the default again. */
static void broken_pipe(int) {}

int main(int argc, char **argv)
{
    /* A standard descriptor that is closed would be taken by the next pipe or
     * file the layer opens, and what is written to stdout or stderr would go
     * there (into the pipe of a job, say). /dev/null holds its place. */
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int null = open("/dev/null", fd ? O_WRONLY : O_RDONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }

    struct sigaction sa;
    if (!sigaction(SIGPIPE, nullptr, &sa) && sa.sa_handler == SIG_DFL) {
        sa.sa_handler = broken_pipe;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &sa, nullptr);
    }
    kivo::set_unix_arguments(argc, argv);
    return wmainCRTStartup();
}
