/* The relay trace of the layer's functions: the trace class of a channel, as
 * TRACE writes it (a call that is not traced never renders its arguments).
 * Never use it in what the debug facility itself calls (last error, modules,
 * ids, ticks, the string probe, the heap, the printf family). */
#ifndef KIVO_INTERNAL_RELAY_H
#define KIVO_INTERNAL_RELAY_H

#include "kivo/debug.h"

#define RELAY(...) TRACE(__VA_ARGS__)

#endif
