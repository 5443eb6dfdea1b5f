/* The runtime's formatting: the Windows printf grammar (flags, width and
 * precision with *, the length modifiers h hh l ll L I I32 I64 z j t w, the
 * conversions d i u o x X c C s S e E f F g G a A p %), and the counted
 * formatters __stdio_common_vsprintf / __stdio_common_vswprintf with their
 * option bits. Windows widths: l is 32-bit, %p is 16 upper-case hex digits. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/format.h"
#include "base/text.h"

#include "kivo/overread.h"

namespace {

size_t string_length(const char *s) { return strlen(s); }
size_t string_length(const char16_t *s) { return __kivo_wcslen(s); }

#ifdef __SSE2__
/* Copies s, aligned for 32 bytes, into buf from n on, sixteen units a round
 * while a round holds no terminator and ends by cap; returns where it
 * stopped. The round that holds the terminator is read whole (overread.h): an
 * aligned load never crosses into the next page. */
KIVO_OVERREAD size_t copy_rounds(char16_t *buf, size_t cap, size_t n, const char16_t *s)
{
    const __m128i zero = _mm_setzero_si128();
    for (; n + 16 <= cap; s += 16, n += 16) {
        __m128i a = _mm_load_si128(reinterpret_cast<const __m128i *>(s));
        __m128i b = _mm_load_si128(reinterpret_cast<const __m128i *>(s + 8));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero))))
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + n), a);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(buf + n + 8), b);
    }
    return n;
}
#endif

template <class C> struct sink {
    C *buf;
    size_t cap;
    size_t n = 0; /* the whole output, also what did not fit */

    void put(C c)
    {
        if (n < cap)
            buf[n] = c;
        n++;
    }
    void put(const C *s, size_t len)
    {
        if (n < cap)
            memcpy(buf + n, s, (cap - n < len ? cap - n : len) * sizeof(C));
        n += len;
    }
    /* A whole string, measured and copied in one pass where it can. */
    void put_string(const C *s)
    {
#ifdef __SSE2__
        if constexpr (sizeof(C) == 2) {
            /* one by one up to the alignment of a round, then by rounds while they fit */
            while ((reinterpret_cast<uintptr_t>(s) & 31) && *s)
                put(*s++);
            if (!(reinterpret_cast<uintptr_t>(s) & 31)) {
                size_t end = copy_rounds(buf, cap, n, s);
                if (end > n) {
                    kivo_check_read(s, (end - n) * sizeof(C));
                    kivo_check_write(buf + n, (end - n) * sizeof(C));
                }
                s += end - n;
                n = end;
            }
        }
#endif
        put(s, string_length(s));
    }
    void put_narrow(const char *s, size_t len)
    {
        for (size_t i = 0; i < len; i++)
            put((C)(unsigned char)s[i]);
    }
    void fill(C c, size_t count)
    {
        while (count--)
            put(c);
    }
};

enum class len_mod { none, hh, h, l, ll, L, I32, I64, I, z, j, t, w };

struct conversion {
    bool minus = false, plus = false, space = false, hash = false, zero = false;
    size_t width = 0;
    int prec = -1;
    len_mod len = len_mod::none;
};

template <class C> void pad_before(sink<C> &out, const conversion &sp, size_t body)
{
    if (!sp.minus && sp.width > body)
        out.fill(sp.zero ? '0' : ' ', sp.width - body);
}

template <class C> void pad_after(sink<C> &out, const conversion &sp, size_t body)
{
    if (sp.minus && sp.width > body)
        out.fill(' ', sp.width - body);
}

int integer_bytes(len_mod len)
{
    switch (len) {
    case len_mod::hh: return 1;
    case len_mod::h: return 2;
    case len_mod::ll:
    case len_mod::L:
    case len_mod::I64: return 8;
    case len_mod::I:
    case len_mod::z:
    case len_mod::j:
    case len_mod::t: return (int)sizeof(void *);
    default: return 4; /* none, l (Windows long), I32, w */
    }
}

template <class C>
void format_integer(sink<C> &out, const conversion &sp, unsigned long long mag, bool negative, bool is_signed, unsigned base,
                    bool upper)
{
    const char *digit_chars = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    size_t nd = 0;
    bool nonzero = mag != 0;
    if (!(mag == 0 && sp.prec == 0))
        do {
            digits[nd++] = digit_chars[mag % base];
            mag /= base;
        } while (mag);

    char prefix[2];
    size_t np = 0;
    if (is_signed) {
        if (negative)
            prefix[np++] = '-';
        else if (sp.plus)
            prefix[np++] = '+';
        else if (sp.space)
            prefix[np++] = ' ';
    }
    size_t zeros = sp.prec > (int)nd ? (size_t)sp.prec - nd : 0;
    if (sp.hash) {
        if (base == 16 && nonzero) {
            prefix[np++] = '0';
            prefix[np++] = upper ? 'X' : 'x';
        } else if (base == 8 && !zeros && (nd == 0 || digits[nd - 1] != '0'))
            zeros = 1;
    }
    size_t body = np + zeros + nd;
    if (sp.width > body) {
        if (sp.minus)
            ;
        else if (sp.zero && sp.prec < 0)
            zeros += sp.width - body;
        else
            out.fill(' ', sp.width - body);
    }
    out.put_narrow(prefix, np);
    out.fill('0', zeros);
    while (nd)
        out.put((C)digits[--nd]);
    if (sp.minus && sp.width > body)
        out.fill(' ', sp.width - body);
}

template <class C> const C *null_text();
template <> const char *null_text() { return "(null)"; }
template <> const char16_t *null_text() { return u"(null)"; }

/* A string of the output's own width. */
template <class C> void format_same(sink<C> &out, const conversion &sp, const C *s)
{
    size_t len = 0;
    if (sp.prec < 0)
        while (s[len])
            len++;
    else
        while (len < (size_t)sp.prec && s[len])
            len++;
    pad_before(out, sp, len);
    out.put(s, len);
    pad_after(out, sp, len);
}

/* A wide string into narrow output: UTF-8, the precision counting bytes and
 * never cutting a character. */
void format_wide_in_narrow(sink<char> &out, const conversion &sp, const char16_t *s)
{
    char bytes[4];
    size_t total = 0, units = 0, count;
    while (s[units]) {
        size_t took = kivo::utf16_encode_char(s + units, s[units + 1] ? 2 : 1, bytes, &count);
        if (sp.prec >= 0 && total + count > (size_t)sp.prec)
            break;
        total += count;
        units += took;
    }
    pad_before(out, sp, total);
    for (size_t i = 0; i < units;) {
        i += kivo::utf16_encode_char(s + i, units - i, bytes, &count);
        out.put(bytes, count);
    }
    pad_after(out, sp, total);
}

/* A narrow (UTF-8) string into wide output, the precision counting units. */
void format_narrow_in_wide(sink<char16_t> &out, const conversion &sp, const char *s)
{
    char16_t units[2];
    size_t total = 0, bytes = 0, count;
    while (s[bytes]) {
        size_t took = kivo::utf8_decode_char(s + bytes, strnlen(s + bytes, 4), units, &count);
        if (sp.prec >= 0 && total + count > (size_t)sp.prec)
            break;
        total += count;
        bytes += took;
    }
    pad_before(out, sp, total);
    for (size_t i = 0; i < bytes;) {
        i += kivo::utf8_decode_char(s + i, bytes - i < 4 ? bytes - i : 4, units, &count);
        out.put(units, count);
    }
    pad_after(out, sp, total);
}

void format_string(sink<char> &out, const conversion &sp, const void *p, bool wide_arg)
{
    if (wide_arg)
        format_wide_in_narrow(out, sp, p ? static_cast<const char16_t *>(p) : u"(null)");
    else
        format_same(out, sp, p ? static_cast<const char *>(p) : "(null)");
}

void format_string(sink<char16_t> &out, const conversion &sp, const void *p, bool wide_arg)
{
    if (wide_arg)
        format_same(out, sp, p ? static_cast<const char16_t *>(p) : u"(null)");
    else
        format_narrow_in_wide(out, sp, p ? static_cast<const char *>(p) : "(null)");
}

void format_char(sink<char> &out, const conversion &sp, int value, bool wide_arg)
{
    char bytes[4];
    size_t count = 1;
    if (wide_arg) {
        char16_t c = (char16_t)value;
        kivo::utf16_encode_char(&c, 1, bytes, &count);
    } else
        bytes[0] = (char)value;
    pad_before(out, sp, count);
    out.put(bytes, count);
    pad_after(out, sp, count);
}

void format_char(sink<char16_t> &out, const conversion &sp, int value, bool wide_arg)
{
    char16_t c;
    if (wide_arg)
        c = (char16_t)value;
    else {
        char b = (char)value;
        size_t count;
        kivo::utf8_decode_char(&b, 1, &c, &count);
    }
    pad_before(out, sp, 1);
    out.put(c);
    pad_after(out, sp, 1);
}

template <class C> void format_float(sink<C> &out, const conversion &sp, char conv, kivo::format_args &args)
{
    char fmt[48], *f = fmt;
    *f++ = '%';
    if (sp.minus)
        *f++ = '-';
    if (sp.plus)
        *f++ = '+';
    if (sp.space)
        *f++ = ' ';
    if (sp.hash)
        *f++ = '#';
    if (sp.zero)
        *f++ = '0';
    *f = 0;
    size_t used = (size_t)(f - fmt);
    if (sp.width)
        used += (size_t)snprintf(fmt + used, sizeof(fmt) - used, "%zu", sp.width);
    if (sp.prec >= 0)
        used += (size_t)snprintf(fmt + used, sizeof(fmt) - used, ".%d", sp.prec);
    bool is_long = sp.len == len_mod::L;
    snprintf(fmt + used, sizeof(fmt) - used, "%s%c", is_long ? "L" : "", conv);

    char stack[512], *text = stack;
    int n;
    if (is_long) {
        long double v = args.next_long_double();
        n = snprintf(stack, sizeof(stack), fmt, v);
        if (n >= (int)sizeof(stack) && (text = static_cast<char *>(malloc((size_t)n + 1))))
            snprintf(text, (size_t)n + 1, fmt, v);
    } else {
        double v = args.next_double();
        n = snprintf(stack, sizeof(stack), fmt, v);
        if (n >= (int)sizeof(stack) && (text = static_cast<char *>(malloc((size_t)n + 1))))
            snprintf(text, (size_t)n + 1, fmt, v);
    }
    if (!text) /* no memory for a huge number: what fitted */
        out.put_narrow(stack, sizeof(stack) - 1);
    else if (n > 0)
        out.put_narrow(text, (size_t)n);
    if (text != stack)
        free(text);
}

template <class C> size_t parse_number(const C *&p)
{
    size_t v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < 100000000)
            v = v * 10 + (size_t)(*p - '0');
        p++;
    }
    return v;
}

/* The flags: any of - + space # 0, in any order. */
template <class C> void parse_flags(const C *&p, conversion &sp)
{
    for (;; p++) {
        if (*p == '-')
            sp.minus = true;
        else if (*p == '+')
            sp.plus = true;
        else if (*p == ' ')
            sp.space = true;
        else if (*p == '#')
            sp.hash = true;
        else if (*p == '0')
            sp.zero = true;
        else
            return;
    }
}

/* The width, or * for the next argument (a negative one left-aligns); then
 * the precision after a '.', or .* (a negative one is none). */
template <class C> void parse_width_and_precision(const C *&p, conversion &sp, kivo::format_args &args)
{
    if (*p == '*') {
        p++;
        int w = (int)args.next_integer(4);
        if (w < 0) {
            sp.minus = true;
            w = w == -2147483647 - 1 ? 2147483647 : -w;
        }
        sp.width = (size_t)w;
    } else
        sp.width = parse_number(p);
    if (*p == '.') {
        p++;
        if (*p == '*') {
            p++;
            int pr = (int)args.next_integer(4);
            sp.prec = pr < 0 ? -1 : pr;
        } else
            sp.prec = (int)parse_number(p);
    }
}

/* inline: left out of line, it would keep p in memory through the whole format */
template <class C> inline len_mod parse_length(const C *&p)
{
    switch (*p) {
    case 'h':
        p++;
        if (*p == 'h') {
            p++;
            return len_mod::hh;
        }
        return len_mod::h;
    case 'l':
        p++;
        if (*p == 'l') {
            p++;
            return len_mod::ll;
        }
        return len_mod::l;
    case 'I':
        p++;
        if (p[0] == '6' && p[1] == '4') {
            p += 2;
            return len_mod::I64;
        }
        if (p[0] == '3' && p[1] == '2') {
            p += 2;
            return len_mod::I32;
        }
        return len_mod::I;
    case 'L': p++; return len_mod::L;
    case 'z': p++; return len_mod::z;
    case 'j': p++; return len_mod::j;
    case 't': p++; return len_mod::t;
    case 'w': p++; return len_mod::w;
    default: return len_mod::none;
    }
}

/* What stands between the % and the conversion letter. */
template <class C> conversion parse_specification(const C *&p, kivo::format_args &args)
{
    conversion sp;
    parse_flags(p, sp);
    parse_width_and_precision(p, sp, args);
    sp.len = parse_length(p);
    return sp;
}

template <class C> void format_signed(sink<C> &out, const conversion &sp, kivo::format_args &args)
{
    int bytes = integer_bytes(sp.len);
    long long raw = args.next_integer(bytes == 8 ? 8 : 4);
    long long v = bytes == 1 ? (signed char)raw : bytes == 2 ? (short)raw : bytes == 4 ? (int)raw : raw;
    unsigned long long mag = v < 0 ? 0ULL - (unsigned long long)v : (unsigned long long)v;
    format_integer(out, sp, mag, v < 0, true, 10, false);
}

template <class C> void format_unsigned(sink<C> &out, const conversion &sp, char conv, kivo::format_args &args)
{
    int bytes = integer_bytes(sp.len);
    unsigned long long raw = (unsigned long long)args.next_integer(bytes == 8 ? 8 : 4);
    unsigned long long v = bytes == 1   ? (unsigned char)raw
                           : bytes == 2 ? (unsigned short)raw
                           : bytes == 4 ? (unsigned int)raw
                                        : raw;
    unsigned base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
    format_integer(out, sp, v, false, false, base, conv == 'X');
}

/* %p: every digit of the pointer's width, upper case. */
template <class C> void format_pointer(sink<C> &out, const conversion &sp, kivo::format_args &args)
{
    unsigned long long v = (unsigned long long)(uintptr_t)args.next_pointer();
    conversion ps = sp;
    ps.prec = (int)(2 * sizeof(void *));
    format_integer(out, ps, v, false, false, 16, true);
}

/* Whether the argument of %c %C %s %S is wide: h and l (or w) say so, else
 * the letter's case, read by the format's width and the legacy rule. */
bool wide_argument(char conv, len_mod len, bool narrow_format, bool legacy_wide)
{
    bool upper = conv == 'C' || conv == 'S';
    if (len == len_mod::h || len == len_mod::hh)
        return false;
    if (len == len_mod::l || len == len_mod::w)
        return true;
    if (narrow_format)
        return upper;
    return legacy_wide ? !upper : upper;
}

/* One conversion, as its directive reads (flags, width, precision, length);
 * false for one the runtime refuses (%n, an unknown letter). */
template <class C>
bool convert(sink<C> &out, const conversion &sp, char conv, kivo::format_args &args, bool narrow_format,
             bool legacy_wide)
{
    switch (conv) {
    case '%': out.put('%'); return true;
    case 'd':
    case 'i': format_signed(out, sp, args); return true;
    case 'u':
    case 'o':
    case 'x':
    case 'X': format_unsigned(out, sp, conv, args); return true;
    case 'p': format_pointer(out, sp, args); return true;
    case 'c':
    case 'C':
        format_char(out, sp, (int)args.next_integer(4), wide_argument(conv, sp.len, narrow_format, legacy_wide));
        return true;
    case 's':
    case 'S':
        format_string(out, sp, args.next_pointer(), wide_argument(conv, sp.len, narrow_format, legacy_wide));
        return true;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': format_float(out, sp, conv, args); return true;
    default: return false;
    }
}

/* The text up to the next % or the end, as it is; returns where it stopped. */
template <class C> const C *copy_literal(sink<C> &out, const C *p)
{
    const C *q = p;
    while (*q && *q != '%')
        q++;
    out.put(p, (size_t)(q - p));
    return q;
}

template <class C>
long long format_impl(C *buf, size_t cap, const C *fmt, kivo::format_args &args, bool narrow_format,
                      bool legacy_wide)
{
    sink<C> out{buf, cap};
    const C *p = fmt;
    while (*p) {
        if (*p != '%') {
            p = copy_literal(out, p);
            continue;
        }
        p++;
        if (*p == 's' && (narrow_format || legacy_wide)) {
            /* a plain string of the output's own width, the usual conversion: a copy */
            const C *str = static_cast<const C *>(args.next_pointer());
            if (!str)
                str = null_text<C>();
            out.put_string(str);
            p++;
            continue;
        }
        conversion sp = parse_specification(p, args);
        C conv = *p;
        if (!conv || conv > 0x7f)
            return -1;
        p++;
        if (!convert(out, sp, (char)conv, args, narrow_format, legacy_wide))
            return -1;
    }
    return (long long)out.n;
}

/* The option bits' contract once the text is formatted (ret: its length or -1). */
template <class C> int finish(unsigned long long options, C *str, size_t len, long long ret)
{
    if (ret < 0 || ret > 0x7fffffff) {
        if (str && len)
            str[0] = 0;
        errno = EINVAL;
        return -1;
    }
    if (!str)
        return (int)ret;
    if (options & _CRT_INTERNAL_PRINTF_LEGACY_VSPRINTF_NULL_TERMINATION) {
        if ((size_t)ret < len)
            str[ret] = 0;
        return (size_t)ret > len ? -1 : (int)ret;
    }
    if ((size_t)ret >= len) {
        if (len)
            str[len - 1] = 0;
        if (options & _CRT_INTERNAL_PRINTF_STANDARD_SNPRINTF_BEHAVIOR)
            return (int)ret;
        return len ? -2 : -1;
    }
    str[ret] = 0;
    return (int)ret;
}

} // namespace

namespace kivo {

long long format(char *out, size_t cap, const char *fmt, format_args &args)
{
    return format_impl<char>(out, cap, fmt, args, true, false);
}

long long format(char16_t *out, size_t cap, const char16_t *fmt, format_args &args, bool legacy_wide)
{
    return format_impl<char16_t>(out, cap, fmt, args, false, legacy_wide);
}

} // namespace kivo

extern "C" int __stdio_common_vsprintf(unsigned long long options, char *str, size_t len, const char *format,
                                       _locale_t locale, va_list args)
{
    (void)locale;
    if (!format || (!str && len)) {
        errno = EINVAL;
        return -1;
    }
    va_list ap;
    va_copy(ap, args);
    kivo::va_format_args source(&ap);
    long long ret = kivo::format(str, str ? len : 0, format, source);
    va_end(ap);
    return finish(options, str, len, ret);
}

extern "C" int __stdio_common_vswprintf(unsigned long long options, char16_t *str, size_t len,
                                        const char16_t *format, _locale_t locale, va_list args)
{
    (void)locale;
    if (!format || (!str && len)) {
        errno = EINVAL;
        return -1;
    }
    va_list ap;
    va_copy(ap, args);
    kivo::va_format_args source(&ap);
    long long ret = kivo::format(str, str ? len : 0, format, source,
                                 (options & _CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS) != 0);
    va_end(ap);
    return finish(options, str, len, ret);
}

int swprintf(char16_t *buffer, size_t count, const char16_t *format, ...)
{
    va_list args;
    va_start(args, format);
    int ret = __stdio_common_vswprintf(_CRT_INTERNAL_PRINTF_LEGACY_WIDE_SPECIFIERS, buffer, count, format, nullptr,
                                       args);
    va_end(args);
    return ret;
}
