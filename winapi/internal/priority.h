/* Priority classes as nice values (priority.cpp): the one mapping of the
 * layer, for CreateProcessW, the console host's request and
 * Get/SetPriorityClass. */
#ifndef KIVO_INTERNAL_PRIORITY_H
#define KIVO_INTERNAL_PRIORITY_H

#include <windows.h>

namespace kivo {

/* The nice value of the priority class among flags (creation flags, or one
 * class): idle 19, below normal 10, normal 0, above normal -5, high -10,
 * realtime -20; with several, the lowest class. False when flags hold none. */
bool nice_of_class(DWORD flags, int &nice);

/* The class whose nice value is nearest to nice (between two, the lower class). */
DWORD class_of_nice(int nice);

/* Sets the calling thread's nice value to wanted where the caller may, else to
 * the nearest it may set (RLIMIT_NICE, CAP_SYS_NICE), which what it starts
 * inherits. Async-signal-safe: a child's last step before its exec. */
void take_nice(int wanted);

/* The calling thread's nice value. */
int own_nice();

} // namespace kivo

#endif
