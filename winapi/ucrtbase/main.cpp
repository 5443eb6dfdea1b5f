/* The Unix entry of a program built on the layer: hand argv to the runtime and
 * run the program's own entry point, as the loader would on Windows. */
#include <signal.h>

#include "internal/startup.h"

extern "C" int wmainCRTStartup(void);

/* Windows has no SIGPIPE: a write to a pipe without reader fails, the
 * diagnostics on stderr included. A handler rather than SIG_IGN, so that the
 * programs we start get the default again. */
static void broken_pipe(int) {}

int main(int argc, char **argv)
{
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
