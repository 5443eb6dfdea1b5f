/* The watchdog of a kill-on-close job (watchdog.cpp): a process of ours that
 * kills one member when the job's pipe ends, where nothing else can hold. */
#ifndef KIVO_INTERNAL_WATCHDOG_H
#define KIVO_INTERNAL_WATCHDOG_H

#include "internal/process_object.h"

namespace kivo {

/* Starts the watchdog of a kill-on-close job for p: it kills p when every copy
 * of the write end of the job's pipe is gone (job closed, or we died). */
bool start_watchdog(int job_pipe_read, process_state &p);

/* Ends and collects p's watchdog. kill_it: at once (p has ended, or the job
 * stopped caring); otherwise it is given time to do its kill (the job closed). */
void stop_watchdog(process_state &p, bool kill_it);

} // namespace kivo

#endif
