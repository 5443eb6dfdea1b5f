/* The calls ExitProcess makes first (internal/process_exit.h). */
#include "internal/process_exit.h"

namespace kivo {

namespace {

void (*calls[4])(UINT);
unsigned registered;

} // namespace

bool call_at_exit(void (*fn)(UINT code))
{
    for (unsigned i = 0; i < registered; i++)
        if (calls[i] == fn)
            return true;
    if (registered == sizeof(calls) / sizeof(calls[0]))
        return false;
    calls[registered++] = fn;
    return true;
}

void run_exit_calls(UINT code)
{
    /* each once, also should one of them end the process itself */
    while (registered) {
        void (*fn)(UINT) = calls[0];
        for (unsigned i = 1; i < registered; i++)
            calls[i - 1] = calls[i];
        registered--;
        fn(code);
    }
}

} // namespace kivo
