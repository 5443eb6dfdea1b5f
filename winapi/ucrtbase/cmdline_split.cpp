/* The C runtime's splitting of a command line, the child side of the quoting
 * a Windows parent applies, in one pass over the line. CreateProcessW takes
 * the arguments as UTF-8 into one buffer; split_command_line as UTF-16. */
#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "internal/cmdline_split.h"
#include "base/text.h"

namespace kivo {

namespace {

bool is_blank(char16_t c) { return c == u' ' || c == u'\t'; }

/* What the splitting treats as more than a character of the argument. */
bool is_special(char16_t c) { return c == u'\\' || c == u'"' || is_blank(c); }

/* Arguments as UTF-16 strings. */
struct utf16_sink {
    std::vector<std::u16string> args;
    void begin() { args.emplace_back(); }
    size_t ordinary(const char16_t *s, size_t n)
    {
        size_t i = 0;
        while (i < n && !is_special(s[i]))
            i++;
        args.back().append(s, i);
        return i;
    }
    void unit(char16_t c) { args.back() += c; }
    void backslashes(size_t n) { args.back().append(n, u'\\'); }
    void end() {}
};

/* Arguments as UTF-8, each ended by a NUL, one after the other in a buffer
 * sized for the worst case (3 bytes a unit and a NUL an argument), with a
 * pointer to each. */
struct utf8_sink {
    char *out;
    std::vector<char *> &starts;
    void begin() { starts.push_back(out); }
    /* A run of characters with no meaning to the splitting: printable ASCII
     * eight units at a time where it can, a character at a time otherwise (a
     * surrogate pair is never cut, as only ASCII ends a run). */
    size_t ordinary(const char16_t *s, size_t n)
    {
        size_t i = 0;
#ifdef __SSE2__
        /* Sixteen units a round, packed into bytes (saturated: a unit above 0xff gives 0xff, one above
         * 0x7fff gives 0, both outside the range): '#' to '~' and DEL, less the backslash, go this way; '!',
         * the quote, the blanks and control characters take the slow one. The round that holds the stop is
         * stored whole too (the buffer has room to spare): what follows the stop is written over. */
        const __m128i below = _mm_set1_epi8('#' - 1), backslash = _mm_set1_epi8('\\');
        while (i + 16 <= n) {
            __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)),
                                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8)));
            __m128i inside = _mm_andnot_si128(_mm_cmpeq_epi8(bytes, backslash), _mm_cmpgt_epi8(bytes, below));
            unsigned stop = (unsigned)_mm_movemask_epi8(inside) ^ 0xffff;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), bytes);
            size_t taken = stop ? (size_t)__builtin_ctz(stop) : 16;
            out += taken;
            i += taken;
            if (taken < 16)
                break;
        }
#endif
        while (i < n) {
            char16_t c = s[i];
            if (c < 0x80) {
                if (is_special(c))
                    break;
                *out++ = (char)c;
                i++;
            } else {
                size_t bytes;
                i += utf16_encode_char(s + i, n - i, out, &bytes);
                out += bytes;
            }
        }
        return i;
    }
    void unit(char16_t c) { *out++ = (char)c; } /* only ever a quote, a blank or a backslash */
    void backslashes(size_t n)
    {
        memset(out, '\\', n);
        out += n;
    }
    void end() { *out++ = 0; }
};

/* argv[0] runs to the first blank outside quotes; a quote anywhere in it
 * opens or closes a quoted part and is dropped; backslashes are ordinary
 * characters there. Returns the position just after it. */
template <class Sink> size_t split_program_name(std::u16string_view s, Sink &sink)
{
    size_t i = 0, n = s.size();
    bool quoted = false;
    sink.begin();
    for (;;) {
        i += sink.ordinary(s.data() + i, n - i);
        if (i == n)
            break;
        char16_t c = s[i];
        if (c == u'"')
            quoted = !quoted;
        else if (is_blank(c) && !quoted)
            break;
        else
            sink.unit(c);
        i++;
    }
    sink.end();
    return i;
}

/* One argument after argv[0], starting at a non-blank character; returns the
 * position after it. A quote toggles quoting; "" inside quotes is a literal
 * quote; 2n backslashes and a quote give n backslashes and a quoting quote,
 * 2n+1 give n and a literal quote; other backslashes are literal. */
template <class Sink> size_t split_argument(std::u16string_view s, size_t i, Sink &sink)
{
    size_t n = s.size();
    bool quoted = false;
    sink.begin();
    for (;;) {
        i += sink.ordinary(s.data() + i, n - i);
        if (i == n)
            break;
        char16_t c = s[i];
        if (c == u'\\') {
            size_t run = 0;
            while (i < n && s[i] == u'\\') {
                run++;
                i++;
            }
            if (i < n && s[i] == u'"') {
                sink.backslashes(run / 2);
                if (run % 2) {
                    sink.unit(u'"');
                    i++;
                }
                /* an even run leaves the quote to be read as one below */
            } else
                sink.backslashes(run);
            continue;
        }
        if (c == u'"') {
            if (quoted && i + 1 < n && s[i + 1] == u'"') {
                sink.unit(u'"');
                i += 2;
                continue;
            }
            quoted = !quoted;
            i++;
            continue;
        }
        if (!quoted) /* a blank */
            break;
        sink.unit(c);
        i++;
    }
    sink.end();
    return i;
}

template <class Sink> void split(std::u16string_view cmdline, Sink &sink)
{
    size_t i = split_program_name(cmdline, sink);
    for (;;) {
        while (i < cmdline.size() && is_blank(cmdline[i]))
            i++;
        if (i >= cmdline.size())
            break;
        i = split_argument(cmdline, i, sink);
    }
}

} // namespace

std::vector<std::u16string> split_command_line(std::u16string_view cmdline)
{
    utf16_sink sink;
    split(cmdline, sink);
    return std::move(sink.args);
}

size_t split_command_line_utf8(std::u16string_view cmdline, std::unique_ptr<char[]> &text, std::vector<char *> &args)
{
    text.reset(new char[3 * cmdline.size() + 1 + cmdline.size() / 2 + 1]);
    args.clear();
    utf8_sink sink{text.get(), args};
    split(cmdline, sink);
    return args.size();
}

} // namespace kivo
