/* The Unix entry of a program built on the layer: hand argv to the runtime and
 * run the program's own entry point, as the loader would on Windows. */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <exception>

#include "internal/startup.h"

extern "C" int wmainCRTStartup(void);

/* What ends a program whose exception nothing caught (std::terminate): a
 * line and abort, as the C++ runtime's own handler does, without its name
 * demangler, whose code and tables every start would map and relocate. The
 * runtime takes its handler from this variable, ours when we define it. */
static void terminate_briefly()
{
    static const char text[] = "terminate called: an exception was not caught\n";
    ssize_t ignored = write(2, text, sizeof(text) - 1);
    (void)ignored;
    abort();
}
namespace __cxxabiv1 {
std::terminate_handler __terminate_handler = terminate_briefly;
}

/* Windows has no SIGPIPE: a write to a pipe without reader fails, the
 * diagnostics on stderr included. A handler rather than SIG_IGN, so that the
 * programs we start get the default again. */
static void broken_pipe(int) {}

int main(int argc, char **argv)
{
    /* A standard descriptor that is closed would be taken by the next pipe or
     * file the layer opens, and what is written to stdout or stderr would go
     * there (into the pipe of a job, say). /dev/null holds its place. */
    struct pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}; /* one look at all three */
    if (poll(standard, 3, 0) > 0)
        for (int fd = 0; fd <= 2; fd++)
            if (standard[fd].revents & POLLNVAL) {
                int null = open("/dev/null", fd ? O_WRONLY : O_RDONLY);
                if (null >= 0 && null != fd) {
                    dup2(null, fd);
                    close(null);
                }
                kivo::standard_handle_missing(fd);
            }

    /* Set, and put back where it was not the default (ignored by who started us, say). */
    struct sigaction sa = {}, was;
    sa.sa_handler = broken_pipe;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (!sigaction(SIGPIPE, &sa, &was) && was.sa_handler != SIG_DFL)
        sigaction(SIGPIPE, &was, nullptr);
    kivo::set_unix_arguments(argc, argv);
    return wmainCRTStartup();
}
