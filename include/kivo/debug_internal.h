/* Test-only view of the binding layer's state (dlls/kivocrt0/debug.cpp). No
 * program calls these; tests use them to look inside and to start over. */
#ifndef KIVO_DEBUG_INTERNAL_H
#define KIVO_DEBUG_INTERNAL_H

#include "kivo/debug.h"

struct kivo_debug_state {
    const struct __kivo_debug_channel *options; /* the switch table, sorted by name */
    int nb_options;                             /* -1: KIVODEBUG not read yet */
    int options_size;                           /* capacity, in entries */
    unsigned char default_flags;
    char *const *ring; /* the 32 slots of the copy ring */
    LONG ring_pos;     /* copies made so far */
    LONG partial_line_tid;
    struct __kivo_debug_channel *timestamp, *pid;
};

extern "C" {
void kivo_debug_state_for_tests(struct kivo_debug_state *state);

/* Back to a fresh process, except that bound primitives stay bound: switches
 * unread, table and ring released, no open line, timestamp and pid at 0xff. */
void kivo_debug_reset_for_tests(void);

/* Headers take their ticks from this instead of GetTickCount; NULL restores it. */
void kivo_debug_set_ticks_for_tests(DWORD (*ticks)(void));
}

#endif
