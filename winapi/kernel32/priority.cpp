/* Priority classes on Linux: each class is a nice value, which a child takes
 * before its exec (spawn.cpp), a console host's program from the host's
 * request (console_route.cpp), and the current process from
 * SetPriorityClass. A class the caller may not raise to gives the nearest
 * nice value it may set, as Windows gives the high class for realtime
 * without the privilege; GetPriorityClass tells which class that is. */
#include <errno.h>
#include <stdlib.h>
#include <sys/resource.h>

#include "base/platform/platform.h"
#include "internal/current_process.h"
#include "internal/priority.h"
#include "internal/process_object.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

namespace {

/* From the lowest class up: the order in which a flag wins, and in which a tie goes. */
const struct {
    DWORD flag;
    int nice;
} classes[] = {
    {IDLE_PRIORITY_CLASS, 19},         {BELOW_NORMAL_PRIORITY_CLASS, 10}, {NORMAL_PRIORITY_CLASS, 0},
    {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {HIGH_PRIORITY_CLASS, -10},        {REALTIME_PRIORITY_CLASS, -20},
};

/* The nice value of a process by its pid (0: the calling thread); false with errno. */
bool nice_of(pid_t pid, int &nice)
{
    errno = 0;
    nice = getpriority(PRIO_PROCESS, (id_t)pid);
    return errno == 0;
}

/* The pid behind a process handle: of the child, the program a host runs, or
 * a group's first member; 0 with the last error for one that has ended. */
pid_t pid_of(HANDLE process)
{
    process_state *p = process_state_from_handle(process);
    if (!p)
        return 0;
    if (p->is_group())
        p = p->members.front().get();
    if (p->reaped || p->child.pid <= 0) {
        SetLastError(ERROR_ACCESS_DENIED); /* its priority has gone with it */
        return 0;
    }
    return p->child.pid;
}

} // namespace

bool nice_of_class(DWORD flags, int &nice)
{
    for (auto &c : classes)
        if (flags & c.flag) {
            nice = c.nice;
            return true;
        }
    return false;
}

DWORD class_of_nice(int nice)
{
    DWORD nearest = classes[0].flag;
    int distance = abs(nice - classes[0].nice);
    for (auto &c : classes)
        if (abs(nice - c.nice) < distance) {
            nearest = c.flag;
            distance = abs(nice - c.nice);
        }
    return nearest;
}

void take_nice(int wanted) { platform::child_calls::take_nice(wanted); }

int own_nice()
{
    int nice;
    return nice_of(0, nice) ? nice : 0;
}

} // namespace kivo

using namespace kivo;

/* The class of the process's nice value, the nearest class where it lies
 * between two; any process handle, or the current process. */
extern "C" DWORD WINAPI GetPriorityClass(HANDLE hProcess)
{
    DWORD ret = 0;
    int nice = 0;
    bool current = hProcess == current_process_handle();
    pid_t pid = current ? 0 : pid_of(hProcess);
    if (!current && !pid) {
        /* no process: the last error says why */
    } else if (!nice_of(pid, nice)) {
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        ret = class_of_nice(nice);
    }
    RELAY("(%p) -> %#x, nice %d\n", hProcess, ret, ret ? nice : 0);
    return ret;
}

/* The current process only: it takes the class's nice value, or the nearest
 * it may set, and TRUE, as Windows takes the high class for realtime without
 * the privilege; what it starts from then on inherits it. */
extern "C" BOOL WINAPI SetPriorityClass(HANDLE hProcess, DWORD dwPriorityClass)
{
    BOOL ret = FALSE;
    int nice = 0;
    bool one_class = false;
    for (auto &c : classes)
        one_class |= dwPriorityClass == c.flag;
    if (!is_current_process(hProcess)) {
    } else if (!one_class || !nice_of_class(dwPriorityClass, nice)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        take_nice(nice);
        ret = TRUE;
    }
    RELAY("(%p, %#x) -> %d, nice %d\n", hProcess, dwPriorityClass, ret, own_nice());
    return ret;
}
