/* The ending signals (SIGTERM, SIGHUP, SIGINT) are held while a child is
 * between its creation and its job (signal_window.cpp). */
#ifndef KIVO_INTERNAL_SIGNAL_WINDOW_H
#define KIVO_INTERNAL_SIGNAL_WINDOW_H

#include <signal.h>

#include "internal/process_object.h"

namespace kivo {

/* enter_signal_window opens a window for a child about to be created.
 * callers_signal_mask is the mask every program we start begins with: the
 * caller's own (now, as the thread's mask is), without what the windows hold. A window entered for a child
 * that was not created is closed with close_signal_window; leave_signal_window
 * ends p's; end_signal_windows ends all (the process exits). The held signals
 * arrive when none is open. */
void enter_signal_window();
void callers_signal_mask(const sigset_t &now, sigset_t &mask);
void close_signal_window();
void leave_signal_window(process_state &p);
void end_signal_windows();

} // namespace kivo

#endif
