/* The tie fault of start_faults, whose layer calls prctl under this name
 * (tests/CMakeLists.txt):
 *   KIVO_FAULT_NO_TIE=1  the parent-death signal cannot be set, as on a
 *                        system without it: a child is not tied to start,
 *                        and kill-on-close falls back on the watchdog.
 * Every other request goes to the system's prctl. */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/prctl.h>

extern "C" int kivo_fault_prctl(int option, ...)
{
    va_list ap;
    va_start(ap, option);
    unsigned long a2 = va_arg(ap, unsigned long), a3 = va_arg(ap, unsigned long), a4 = va_arg(ap, unsigned long),
                  a5 = va_arg(ap, unsigned long);
    va_end(ap);
    static const bool refuse = getenv("KIVO_FAULT_NO_TIE") != nullptr;
    if (option == PR_SET_PDEATHSIG && a2 != 0 && refuse) {
        errno = EINVAL;
        return -1;
    }
    return prctl(option, a2, a3, a4, a5);
}
