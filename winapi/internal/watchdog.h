/* The watchdog of a kill-on-close job (watchdog.cpp): a process of ours that
 * kills one member when the job's pipe ends, where nothing else can hold. */
#ifndef KIVO_INTERNAL_WATCHDOG_H
#define KIVO_INTERNAL_WATCHDOG_H

#include "internal/process_object.h"

namespace kivo {

/* Starts the watchdog of a kill-on-close job for p: it kills p when every copy
 * of the write end of the job's pipe is gone (job closed, or we died). */
bool start_watchdog(int job_pipe_read, process_state &p);

/* How stop_watchdog ends a watchdog: killed at once (its process has ended,
 * or the job stopped caring), or given time to do its own kill (the job closed). */
enum class watchdog_end { killed, after_its_kill };

/* Ends and collects p's watchdog. */
void stop_watchdog(process_state &p, watchdog_end end);

} // namespace kivo

#endif
