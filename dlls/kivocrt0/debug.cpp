/* Debug channels: the binding layer. Each primitive is looked up once in
 * "ntdll.dll"; where the platform has none, the local fallback below serves for
 * the rest of the process. Also reads the KIVODEBUG switches. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kivo/debug.h"
#include "kivo/debug_internal.h"
#include "kivo/wstr.h"

// Filters debug messages by class and channel, writes them to stderr and keeps short-lived copies
// of rendered strings. Each exported primitive binds its pointer on first use and then jumps
// through it, so platform routines and fallbacks can be mixed. The fallback flag lookup reads
// KIVODEBUG once into a table sorted by name, which it then searches by halving. Output and header
// share one fact, which thread left a line open, so that a continued line gets no second prefix.
// The test entry points at the end expose and reset this state.
KIVO_DEFINE_DEBUG_CHANNEL(pid);
KIVO_DEFINE_DEBUG_CHANNEL(timestamp);

// The index is the class number of enum __kivo_debug_class: parse_options turns it into a flag bit
// and the header turns the class back into its name, so the order must match the enum.
static const char *const debug_classes[] = {"fixme", "err", "warn", "trace"};

// NULL until the first call through the matching wrapper below; the reset for tests leaves them
// bound.
static const char *(*p__kivo_dbg_strdup)(const char *);
static int (*p__kivo_dbg_output)(const char *);
static unsigned char (*p__kivo_dbg_get_channel_flags)(struct __kivo_debug_channel *);
static int (*p__kivo_dbg_header)(enum __kivo_debug_class, struct __kivo_debug_channel *, const char *);

static volatile LONG partial_line_tid; /* id of the thread that left a line open, or 0 */
static DWORD (*tick_source)(void);     /* tests only; NULL: GetTickCount */

/* The copies the strdup fallback hands out: each stays valid while the next
 * 31 are made, and the 32nd after it frees it. */
static struct {
    char *list[32];
    volatile LONG pos; /* copies made so far; the next goes to slot (pos + 1) % 32 */
} copy_ring;

/* ---- the switch table, filled from KIVODEBUG ---- */

static struct __kivo_debug_channel *debug_options;
static int nb_debug_options = -1;
static int options_size;
static unsigned char default_flags = (1 << __KIVO_DBCL_ERR) | (1 << __KIVO_DBCL_FIXME);

static void *heap_realloc(void *ptr, size_t size)
{
    // HeapReAlloc needs an existing block, so the first growth of the table has to allocate one.
    if (!ptr)
        return HeapAlloc(GetProcessHeap(), 0, size);
    return HeapReAlloc(GetProcessHeap(), 0, ptr, size);
}

// Merges one switch into the table, keeping it sorted by strcmp, which the flag lookup relies on.
// A name already there has its own flags adjusted, so later switches for a channel build on
// earlier ones.
static void add_option(const char *name, unsigned char set, unsigned char clear)
{
    int min = 0, max = nb_debug_options - 1, pos, res;

    // The record holds 14 characters and the terminator; a longer name is dropped here, before
    // strcpy could overrun it.
    if (strlen(name) >= sizeof(debug_options[0].name))
        return;

    while (min <= max) {
        pos = (min + max) / 2;
        res = strcmp(name, debug_options[pos].name);
        if (!res) {
            debug_options[pos].flags = (debug_options[pos].flags & ~clear) | set;
            return;
        }
        if (res < 0)
            max = pos - 1;
        else
            min = pos + 1;
    }
    // Capacity goes 0, 16, 32 and so on.
    if (nb_debug_options >= options_size) {
        int new_size = options_size * 2 > 16 ? options_size * 2 : 16;
        void *grown = heap_realloc(debug_options, new_size * sizeof(debug_options[0]));
        /* Without room this switch is dropped; the table stays as it was. */
        if (!grown)
            return;
        debug_options = static_cast<struct __kivo_debug_channel *>(grown);
        options_size = new_size;
    }

    // After a failed search min is the insertion point. With "named" and "traced" in the table,
    // "nls" sorts after entry 0 and before entry 1, so min ends at 1 and "traced" moves up.
    pos = min;
    if (pos < nb_debug_options)
        memmove(&debug_options[pos + 1], &debug_options[pos], (nb_debug_options - pos) * sizeof(debug_options[0]));
    strcpy(debug_options[pos].name, name);
    // A new entry starts from the defaults in force at this moment: "warn+named" gives 0x03 | 0x04
    // = 0x07. An "all" switch further on no longer reaches it.
    debug_options[pos].flags = (default_flags & ~clear) | set;
    nb_debug_options++;
}

static void parse_options(const char *str)
{
    char *opt, *next, *options;
    unsigned int i;

    // The list is cut up in place at its commas, so it works on a copy and leaves the environment
    // string intact.
    if (!(options = _strdup(str)))
        return;
    for (opt = options; opt; opt = next) {
        const char *p;
        unsigned char set = 0, clear = 0;

        if ((next = strchr(opt, ',')))
            *next++ = 0;

        // For "trace+traced" p lands on the '+', five characters in; for "-nls" it stays at opt,
        // which means no class was named.
        p = opt + strcspn(opt, "+-");
        if (!p[0])
            p = opt; /* no '+' or '-': the whole item is a name */

        if (p > opt) {
            for (i = 0; i < sizeof(debug_classes) / sizeof(debug_classes[0]); i++) {
                int len = (int)strlen(debug_classes[i]);
                if (len != (p - opt))
                    continue;
                if (!memcmp(opt, debug_classes[i], len)) {
                    if (*p == '+')
                        set |= 1 << i;
                    else
                        clear |= 1 << i;
                    break;
                }
            }
            // No class matched the prefix, so the whole item is ignored.
            if (i == sizeof(debug_classes) / sizeof(debug_classes[0]))
                continue;
        } else {
            // Without a class the switch covers all bits: "-nls" clears them, while "+nls" and
            // plain "nls" set them.
            if (*p == '-')
                clear = ~0;
            else
                set = ~0;
        }
        if (*p == '+' || *p == '-')
            p++;
        // Skips empty items, such as the one between two commas, and a sign with no name after it.
        if (!p[0])
            continue;

        if (!strcmp(p, "all"))
            default_flags = (default_flags & ~clear) | set;
        else
            add_option(p, set, clear);
    }
    free(options);
}

static void init_options(void)
{
    const char *kivodebug = getenv("KIVODEBUG");

    // Must come before parsing: add_option uses this as the entry count, and leaving -1 would also
    // make each lookup read KIVODEBUG again.
    nb_debug_options = 0;
    if (kivodebug)
        parse_options(kivodebug);
}

/* ---- the fallbacks ---- */

static unsigned char fallback__kivo_dbg_get_channel_flags(struct __kivo_debug_channel *channel)
{
    int min, max, pos, res;

    if (nb_debug_options == -1)
        init_options();

    min = 0;
    max = nb_debug_options - 1;
    while (min <= max) {
        pos = (min + max) / 2;
        res = strcmp(channel->name, debug_options[pos].name);
        // The record is left as it is, so a channel with an entry is looked up again as long as
        // its bit 7 is set.
        if (!res)
            return debug_options[pos].flags;
        if (res < 0)
            max = pos - 1;
        else
            min = pos + 1;
    }
    // Only a record still marked uninitialised takes the defaults; one already settled keeps its
    // flags.
    if (channel->flags & (1 << __KIVO_DBCL_INIT))
        channel->flags = default_flags;
    return default_flags;
}

static const char *fallback__kivo_dbg_strdup(const char *str)
{
    const int slots = sizeof(copy_ring.list) / sizeof(copy_ring.list[0]);
    char *ret = _strdup(str);
    // The mask works as a modulo because the slot count is a power of two. The first copy goes to
    // slot 1, the 32nd to slot 0, and the 33rd replaces the first.
    int idx = __atomic_add_fetch(&copy_ring.pos, 1, __ATOMIC_SEQ_CST) & (slots - 1);
    // The exchange hands the old pointer to exactly one caller, so threads landing on the same
    // slot do not free it twice. A failed copy stores NULL, which free accepts.
    free(__atomic_exchange_n(&copy_ring.list[idx], ret, __ATOMIC_SEQ_CST));
    return ret;
}

// Records whether the text ended its line: "abc" stores this thread's id, "abc\n" stores 0. Empty
// text returns early and leaves that record unchanged.
static int fallback__kivo_dbg_output(const char *str)
{
    size_t len = strlen(str);

    if (!len)
        return 0;
    (void)__atomic_exchange_n(&partial_line_tid, str[len - 1] != '\n' ? (LONG)GetCurrentThreadId() : 0,
                        __ATOMIC_SEQ_CST);
    return (int)fwrite(str, 1, len, stderr);
}

// When the text is cut, _vsnprintf may leave the buffer unterminated; the caller has to add the
// terminator.
static int snprintf_(char *buffer, size_t size, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = _vsnprintf(buffer, size, format, args);
    va_end(args);
    return ret;
}

// Has no real bound, so it is only for the short numeric prefixes: "4294967.295:" and two ids of
// eight hex digits with colons take 30 bytes of the header's 200.
static int sprintf_(char *buffer, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = _vsnprintf(buffer, 0x7fffffff, format, args);
    va_end(args);
    return ret;
}

// The record's own bit is the cheap test; the lookup behind it is needed because a record at 0xff
// passes for every class.
static bool trace_on(struct __kivo_debug_channel *channel)
{
    return (channel->flags & (1 << __KIVO_DBCL_TRACE)) &&
           (__kivo_dbg_get_channel_flags(channel) & (1 << __KIVO_DBCL_TRACE));
}

// Returns -1 when the class is off, which makes kivo_dbg_vlog drop the message, 0 when it
// continues an open line, and otherwise the number of bytes written.
static int fallback__kivo_dbg_header(enum __kivo_debug_class cls, struct __kivo_debug_channel *channel,
                                     const char *function)
{
    char buffer[200], *pos = buffer;

    // Goes through the wrapper, not the fallback, so flags kept by the platform count even when
    // this header is the local one.
    if (!(__kivo_dbg_get_channel_flags(channel) & (1 << cls)))
        return -1;

    /* This thread left its last line open: the message goes on with it. */
    if (partial_line_tid == (LONG)GetCurrentThreadId())
        return 0;

    if (trace_on(&__kivo_dbch_timestamp)) {
        // 12345 ticks print as " 12.345:".
        ULONG ticks = tick_source ? tick_source() : GetTickCount();
        pos += sprintf_(pos, "%3u.%03u:", (unsigned int)(ticks / 1000), (unsigned int)(ticks % 1000));
    }
    if (trace_on(&__kivo_dbch_pid))
        pos += sprintf_(pos, "%04x:", (unsigned int)GetCurrentProcessId());
    pos += sprintf_(pos, "%04x:", (unsigned int)GetCurrentThreadId());
    // The unsigned cast rejects values outside the name table. A continuation message passes a
    // NULL function and gets only the numeric prefixes.
    if (function && (unsigned int)cls < sizeof(debug_classes) / sizeof(debug_classes[0])) {
        size_t room = sizeof(buffer) - (size_t)(pos - buffer);
        int n = snprintf_(pos, room, "%s:%s:%s ", debug_classes[cls], channel->name, function);
        /* a header that does not fit is cut, and always terminated */
        if (n < 0 || (size_t)n >= room)
            buffer[sizeof(buffer) - 1] = 0;
    }
    return (int)fwrite(buffer, 1, strlen(buffer), stderr);
}

/* ---- binding ---- */

template <class F> static void load_func(F *func, const char *name, F fallback)
{
    // The look-up can change the thread's last error; it is put back so that logging does not
    // disturb a caller about to read it.
    DWORD err = GetLastError();
    HMODULE module = GetModuleHandleW(WSTR("ntdll.dll"));
    FARPROC proc = module ? GetProcAddress(module, name) : NULL;
    (void)__atomic_exchange_n(func, proc ? reinterpret_cast<F>(reinterpret_cast<void (*)()>(proc)) : fallback, __ATOMIC_SEQ_CST);
    SetLastError(err);
}

// From one name it forms the pointer, the export to look up and the fallback, so all three must
// keep this naming pattern.
#define LOAD_FUNC(name)                                           \
    do {                                                          \
        if (!p##name)                                             \
            load_func(&p##name, #name, fallback##name);           \
    } while (0)

extern "C" const char *__kivo_dbg_strdup(const char *str)
{
    LOAD_FUNC(__kivo_dbg_strdup);
    return p__kivo_dbg_strdup(str);
}

extern "C" int __kivo_dbg_output(const char *str)
{
    LOAD_FUNC(__kivo_dbg_output);
    return p__kivo_dbg_output(str);
}

extern "C" unsigned char __kivo_dbg_get_channel_flags(struct __kivo_debug_channel *channel)
{
    LOAD_FUNC(__kivo_dbg_get_channel_flags);
    return p__kivo_dbg_get_channel_flags(channel);
}

extern "C" int __kivo_dbg_header(enum __kivo_debug_class cls, struct __kivo_debug_channel *channel,
                                 const char *function)
{
    LOAD_FUNC(__kivo_dbg_header);
    return p__kivo_dbg_header(cls, channel, function);
}

/* ---- test-only access ---- */

extern "C" void kivo_debug_state_for_tests(struct kivo_debug_state *state)
{
    // The table, ring and channel pointers refer to live data, and the table pointer goes stale
    // once the table grows or is reset; the numbers are a snapshot.
    state->options = debug_options;
    state->nb_options = nb_debug_options;
    state->options_size = options_size;
    state->default_flags = default_flags;
    state->ring = copy_ring.list;
    state->ring_pos = copy_ring.pos;
    state->partial_line_tid = partial_line_tid;
    state->timestamp = &__kivo_dbch_timestamp;
    state->pid = &__kivo_dbch_pid;
}

// Frees the strings the ring handed out, so earlier results must no longer be used. Other
// channels' records and the tick source are left alone; a caller wanting fresh channels sets their
// flags to 0xff itself.
extern "C" void kivo_debug_reset_for_tests(void)
{
    if (debug_options)
        HeapFree(GetProcessHeap(), 0, debug_options);
    debug_options = NULL;
    nb_debug_options = -1;
    options_size = 0;
    default_flags = (1 << __KIVO_DBCL_ERR) | (1 << __KIVO_DBCL_FIXME);
    for (auto &slot : copy_ring.list) {
        free(slot);
        slot = NULL;
    }
    copy_ring.pos = 0;
    partial_line_tid = 0;
    __kivo_dbch_timestamp.flags = 0xff;
    __kivo_dbch_pid.flags = 0xff;
}

extern "C" void kivo_debug_set_ticks_for_tests(DWORD (*ticks)(void))
{
    tick_source = ticks;
}
