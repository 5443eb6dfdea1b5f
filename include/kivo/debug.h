/* Debug channels: the message layer. Every program that logs includes this; the
 * four primitives it calls are bound by dlls/kivocrt0/debug.cpp. */
#ifndef KIVO_DEBUG_H
#define KIVO_DEBUG_H

/* The debug channels call the base of the native layer (winapi/base): a
 * message from there would call itself. */
#ifdef KIVO_UNTRACED_BASE
#error "winapi/base does not trace: it is what the debug channels stand on"
#endif

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum __kivo_debug_class {
    __KIVO_DBCL_FIXME = 0,
    __KIVO_DBCL_ERR = 1,
    __KIVO_DBCL_WARN = 2,
    __KIVO_DBCL_TRACE = 3,
    __KIVO_DBCL_INIT = 7
};

struct __kivo_debug_channel {
    unsigned char flags; /* bit n: class n on; bit 7: not yet initialised */
    char name[15];
};

extern "C" {
const char *__kivo_dbg_strdup(const char *str);
int __kivo_dbg_output(const char *str);
unsigned char __kivo_dbg_get_channel_flags(struct __kivo_debug_channel *channel);
int __kivo_dbg_header(enum __kivo_debug_class cls, struct __kivo_debug_channel *channel, const char *function);
}

#ifndef _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR
#define _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR 0x0002ULL
#endif
#ifndef _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS
#define _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS 0x0004ULL
#endif

/* Bounded, truncating formatting into buf with the runtime's snprintf behaviour;
 * the last byte is always 0. */
static inline void kivo_dbg_format(char *buf, size_t size, const char *format, va_list args)
{
    __stdio_common_vsprintf(_CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR |
                                _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS,
                            buf, size, format, NULL, args);
    buf[size - 1] = 0;
}

static inline int kivo_dbg_vprintf(const char *format, va_list args)
{
    char buffer[1024];
    kivo_dbg_format(buffer, sizeof(buffer), format, args);
    return __kivo_dbg_output(buffer);
}

static inline const char *kivo_dbg_vsprintf(const char *format, va_list args)
{
    char buffer[200];
    kivo_dbg_format(buffer, sizeof(buffer), format, args);
    return __kivo_dbg_strdup(buffer);
}

static inline const char *kivo_dbg_sprintf(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const char *ret = kivo_dbg_vsprintf(format, args);
    va_end(args);
    return ret;
}

static inline int kivo_dbg_vlog(enum __kivo_debug_class cls, struct __kivo_debug_channel *channel,
                                const char *function, const char *format, va_list args)
{
    /* A format that starts with 0x01 continues a line: no class:channel:function part. */
    if (*format == '\1') {
        format++;
        function = NULL;
    }
    if (__kivo_dbg_header(cls, channel, function) == -1)
        return -1;
    return kivo_dbg_vprintf(format, args);
}

static inline int kivo_dbg_log(enum __kivo_debug_class cls, struct __kivo_debug_channel *channel,
                               const char *function, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = kivo_dbg_vlog(cls, channel, function, format, args);
    va_end(args);
    return ret;
}

/* Renders a wide string for debug text: L"..." with escapes, at most 299 characters. */
static inline const char *kivo_dbgstr_wn(const WCHAR *str, int n)
{
    static const char hex[] = "0123456789abcdef";
    char buffer[300], *dst = buffer;

    if (!str)
        return "(null)";
    if ((ULONG_PTR)str >> 16 == 0)
        return kivo_dbg_sprintf("#%04x", (unsigned int)(ULONG_PTR)str & 0xffff);
    if (IsBadStringPtrW(str, n == -1 ? 0xffffffff : (UINT_PTR)n))
        return "(invalid)";
    if (n == -1)
        for (n = 0; str[n]; n++)
            ;
    *dst++ = 'L';
    *dst++ = '"';
    while (n-- > 0 && dst <= buffer + sizeof(buffer) - 10) {
        WCHAR c = *str++;
        switch (c) {
        case '\n': *dst++ = '\\'; *dst++ = 'n'; break;
        case '\r': *dst++ = '\\'; *dst++ = 'r'; break;
        case '\t': *dst++ = '\\'; *dst++ = 't'; break;
        case '"': *dst++ = '\\'; *dst++ = '"'; break;
        case '\\': *dst++ = '\\'; *dst++ = '\\'; break;
        default:
            if (c < ' ' || c > 126) {
                *dst++ = '\\';
                *dst++ = hex[(c >> 12) & 0x0f];
                *dst++ = hex[(c >> 8) & 0x0f];
                *dst++ = hex[(c >> 4) & 0x0f];
                *dst++ = hex[c & 0x0f];
            } else
                *dst++ = (char)c;
        }
    }
    *dst++ = '"';
    if (n > 0) {
        *dst++ = '.';
        *dst++ = '.';
        *dst++ = '.';
    }
    *dst = 0;
    return __kivo_dbg_strdup(buffer);
}

static inline const char *kivo_dbgstr_w(const WCHAR *s) { return kivo_dbgstr_wn(s, -1); }
static inline const char *debugstr_w(const WCHAR *s) { return kivo_dbgstr_wn(s, -1); }

/* Channels. A channel record starts at 0xff: every class passes the callers'
 * byte test until the first header step gives it its real flags. */
#define KIVO_DEFINE_DEBUG_CHANNEL(ch) struct __kivo_debug_channel __kivo_dbch_##ch = {0xff, #ch}
#define KIVO_DECLARE_DEBUG_CHANNEL(ch) extern struct __kivo_debug_channel __kivo_dbch_##ch
#define KIVO_USE_DEFAULT_DEBUG_CHANNEL(ch) \
    static struct __kivo_debug_channel *const __kivo_dbch___default = &__kivo_dbch_##ch
/* A channel private to one source file, made its default. */
#define KIVO_DEFAULT_DEBUG_CHANNEL(ch)                                          \
    static struct __kivo_debug_channel __kivo_dbch_##ch = {0xff, #ch};          \
    KIVO_USE_DEFAULT_DEBUG_CHANNEL(ch)

/* The callers' quick byte test. */
#define KIVO_DBG_ON(cls, ch) (((ch)->flags & (1 << (cls))) != 0)

/* Whether the class is on for the channel. A record still at 0xff passes the
 * byte test for every class, so it is asked for its real flags first: a
 * fresh channel takes them into its record, and one with a switch of its own
 * (which keeps 0xff) answers from the switch table, each time. */
static inline int kivo_dbg_class_on(enum __kivo_debug_class cls, struct __kivo_debug_channel *channel)
{
    unsigned char flags = channel->flags;
    if (!(flags & (1 << cls)))
        return 0;
    if (flags & (1 << __KIVO_DBCL_INIT))
        flags = __kivo_dbg_get_channel_flags(channel);
    return (flags & (1 << cls)) != 0;
}

/* Arguments are evaluated only when the class is on: a message that is off
 * costs the byte test (a lookup while the record is at 0xff), never a rendering. */
#define KIVO_DBG_LOG(cls, ch, ...)                                \
    do {                                                          \
        if (kivo_dbg_class_on(cls, ch))                           \
            kivo_dbg_log(cls, ch, __func__, __VA_ARGS__);         \
    } while (0)

#define FIXME(...) KIVO_DBG_LOG(__KIVO_DBCL_FIXME, __kivo_dbch___default, __VA_ARGS__)
#define ERR(...) KIVO_DBG_LOG(__KIVO_DBCL_ERR, __kivo_dbch___default, __VA_ARGS__)
#define WARN(...) KIVO_DBG_LOG(__KIVO_DBCL_WARN, __kivo_dbch___default, __VA_ARGS__)
#define TRACE(...) KIVO_DBG_LOG(__KIVO_DBCL_TRACE, __kivo_dbch___default, __VA_ARGS__)
#define TRACE_ON(ch) kivo_dbg_class_on(__KIVO_DBCL_TRACE, &__kivo_dbch_##ch)
#define ERR_ON(ch) kivo_dbg_class_on(__KIVO_DBCL_ERR, &__kivo_dbch_##ch)

#endif
