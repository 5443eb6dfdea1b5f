/* The relay trace of the layer's functions, on the debug channels. Unlike
 * TRACE, RELAY settles a fresh channel's flags (0xff until its first use)
 * before the arguments are evaluated, so that a call that is not traced never
 * pays for rendering them. Never use it in what the debug facility itself
 * calls (last error, modules, ids, ticks, the string probe, the heap, the
 * printf family). */
#ifndef KIVO_INTERNAL_RELAY_H
#define KIVO_INTERNAL_RELAY_H

#include "kivo/debug.h"

static inline bool kivo_relay_on(struct __kivo_debug_channel *channel)
{
    unsigned char flags = channel->flags;
    if (!(flags & (1 << __KIVO_DBCL_TRACE)))
        return false;
    if (flags & (1 << __KIVO_DBCL_INIT))
        flags = __kivo_dbg_get_channel_flags(channel);
    return (flags & (1 << __KIVO_DBCL_TRACE)) != 0;
}

#define RELAY_ON(channel, ...)                                                          \
    do {                                                                                \
        if (kivo_relay_on(channel))                                                     \
            kivo_dbg_log(__KIVO_DBCL_TRACE, channel, __func__, __VA_ARGS__);            \
    } while (0)

#define RELAY(...) RELAY_ON(__kivo_dbch___default, __VA_ARGS__)

#endif
