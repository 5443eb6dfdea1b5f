/* The signals that end this process by default when a terminal or a parent
 * asks (SIGTERM, SIGHUP, SIGINT) are held from the moment CreateProcessW
 * starts a child until that child is in a job, waited for, or its last handle
 * is closed: ended in between, we would leave the child outside the job that
 * was to end it with us. They are delivered when the last such window ends.
 * SIGKILL cannot be held; its window stays (see job.cpp). */
#include <signal.h>

#include "internal/process_object.h"
#include "internal/signal_window.h"

namespace kivo {

namespace {

int open_windows;
sigset_t held; /* what the windows block that the caller did not */

} // namespace

void enter_signal_window()
{
    if (open_windows++ == 0) {
        sigset_t ending, before;
        sigemptyset(&ending);
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            sigaddset(&ending, sig);
        pthread_sigmask(SIG_BLOCK, &ending, &before);
        sigemptyset(&held);
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            if (!sigismember(&before, sig))
                sigaddset(&held, sig);
    }
}

void callers_signal_mask(const sigset_t &now, sigset_t &mask)
{
    mask = now;
    if (open_windows)
        for (int sig : {SIGTERM, SIGHUP, SIGINT})
            if (sigismember(&held, sig))
                sigdelset(&mask, sig);
}

void close_signal_window()
{
    if (open_windows > 0 && --open_windows == 0)
        pthread_sigmask(SIG_UNBLOCK, &held, nullptr);
}

void leave_signal_window(process_state &p)
{
    if (p.in_signal_window) {
        p.in_signal_window = false;
        close_signal_window();
    }
}

void end_signal_windows()
{
    if (open_windows > 0) {
        open_windows = 1;
        close_signal_window();
    }
}

} // namespace kivo
