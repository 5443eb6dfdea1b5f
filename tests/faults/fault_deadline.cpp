/* The console route's deadline in start_faults, whose layer has its own
 * definition made weak (tests/CMakeLists.txt):
 *   KIVO_FAULT_HOST_WAIT_MS=N  a terminal is given N ms to run the console
 *                              host, and the host N ms to answer, instead of
 *                              the shipped 10 s; so a test of a terminal that
 *                              never runs the host need not wait 10 s.
 * Unset, it is the shipped deadline. */
#include <stdlib.h>

extern "C" int kivo_host_wait_ms()
{
    static const int ms = [] {
        const char *set = getenv("KIVO_FAULT_HOST_WAIT_MS");
        int n = set ? atoi(set) : 0;
        return n > 0 ? n : 10000;
    }();
    return ms;
}
