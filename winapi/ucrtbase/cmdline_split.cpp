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

/* What the splitting treats as more than a character of the argument (one compare for the rest). */
inline bool is_special(char16_t c) { return c <= u'\\' && (c == u'\\' || c == u'"' || is_blank(c)); }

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
    void unit(char16_t c) { *out++ = (char)c; } /* only ever ASCII */
    /* The buffer has sixteen bytes to spare at its end: a short run is written in a block. */
    void backslashes(size_t n)
    {
#ifdef __SSE2__
        if (n <= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_set1_epi8('\\'));
            out += n;
            return;
        }
#endif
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

/* The character at s[i], a backslash, a quote or a blank, and those it takes
 * with it: what they give the argument; the position after them. A quote
 * toggles quoting; "" inside quotes is a literal quote; 2n backslashes and a
 * quote give n backslashes and a quoting quote, 2n+1 give n and a literal
 * quote; other backslashes are literal. A blank outside quotes ends the
 * argument (ended), and is not taken. */
template <class Sink>
__attribute__((always_inline)) inline size_t take_special(std::u16string_view s, size_t i, bool &quoted, bool &ended, Sink &sink)
{
    size_t n = s.size();
    char16_t c = s[i];
    if (c == u'\\') {
        size_t run = 1;
        while (i + run < n && s[i + run] == u'\\')
            run++;
        i += run;
        if (i < n && s[i] == u'"') {
            sink.backslashes(run / 2);
            if (run % 2) {
                sink.unit(u'"');
                i++;
            }
            /* an even run leaves the quote to be read as one next */
        } else
            sink.backslashes(run);
        return i;
    }
    if (c == u'"') {
        if (quoted && i + 1 < n && s[i + 1] == u'"') {
            sink.unit(u'"');
            return i + 2;
        }
        quoted = !quoted;
        return i + 1;
    }
    if (!quoted) { /* a blank */
        ended = true;
        return i;
    }
    sink.unit(c);
    return i + 1;
}

/* Rounds of sixteen ASCII units, for the UTF-8 sink. Backslashes go as they
 * are, and the quoting rules need only the quotes and, outside quotes, the
 * blanks, found by their bits: a quote takes back half the backslashes just
 * written before it (the whole run where it was odd, less one, and then it is
 * literal), a blank outside quotes ends the argument. The rest is copied in
 * blocks. Up to a round that holds anything else (a unit above ASCII, a NUL),
 * or the line's last units, with the backslashes written last given back for
 * the other way, which reads a run whole; the position it got to. begin is
 * where the argument begins. */
size_t split_rounds(std::u16string_view s, size_t begin, size_t i, bool &quoted, bool &ended, utf8_sink &sink)
{
#ifdef __SSE2__
    size_t n = s.size(), from = i;
    const __m128i quote = _mm_set1_epi8('"'), space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t');
    while (i + 16 <= n) {
        /* packed with saturation: a unit past 0xff becomes 0xff, one past 0x7fff 0 */
        __m128i bytes = _mm_packus_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(s.data() + i + 8)));
        /* a unit above ASCII (or a NUL) takes the way that encodes it */
        if (_mm_movemask_epi8(bytes) | _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())))
            break;
        unsigned quotes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote));
        unsigned blanks = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab)));
        unsigned stops = quotes | (quoted ? 0 : blanks);
        if (!stops) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sink.out), bytes);
            sink.out += 16;
            i += 16;
            continue;
        }
        alignas(16) char round[32];
        _mm_store_si128(reinterpret_cast<__m128i *>(round), bytes);
        size_t at = 0; /* in the round: what is taken before it */
        while (stops) {
            size_t k = (size_t)__builtin_ctz(stops);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sink.out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(round + at)));
            sink.out += k - at;
            if (!(quotes >> k & 1)) { /* a blank outside quotes */
                ended = true;
                return i + k;
            }
            size_t run = 0;
            while (i + k - run > begin && s[i + k - run - 1] == u'\\')
                run++;
            sink.out -= run - run / 2; /* 2n or 2n+1 backslashes give n */
            if (run % 2) {
                *sink.out++ = '"';
                at = k + 1;
            } else if (quoted && i + k + 1 < n && s[i + k + 1] == u'"') {
                *sink.out++ = '"'; /* "" inside quotes */
                at = k + 2;
            } else {
                quoted = !quoted;
                at = k + 1;
            }
            if (at >= 16)
                break;
            stops = (quotes | (quoted ? 0 : blanks)) & (~0u << at);
        }
        if (at < 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(sink.out),
                             _mm_loadu_si128(reinterpret_cast<const __m128i *>(round + at)));
            sink.out += 16 - at;
            at = 16;
        }
        i += at;
    }
    /* the backslashes the rounds wrote last, back to be read whole (the other way reads a run whole, so
     * none it wrote stands just before where the rounds began) */
    size_t run = 0;
    while (i - run > from && s[i - run - 1] == u'\\')
        run++;
    sink.out -= run;
    return i - run;
#else
    (void)s, (void)begin, (void)quoted, (void)ended, (void)sink;
    return i;
#endif
}

/* The UTF-16 sink takes no rounds. */
size_t split_rounds(std::u16string_view, size_t, size_t i, bool &, bool &, utf16_sink &) { return i; }

/* One argument after argv[0], starting at a non-blank character; returns the
 * position after it (take_special has the rules). */
template <class Sink> size_t split_argument(std::u16string_view s, size_t i, Sink &sink)
{
    size_t n = s.size(), begin = i;
    bool quoted = false, ended = false;
    sink.begin();
    while (!ended && i < n) {
        i = split_rounds(s, begin, i, quoted, ended, sink);
        if (ended)
            break;
        i += sink.ordinary(s.data() + i, n - i);
        /* One by one where the rules' characters come thick, until a few plain
         * ones in a row make a run worth trying again (or one above ASCII,
         * which the run takes). */
        for (size_t plain_from = i; !ended && i < n && i - plain_from < 8;) {
            char16_t c = s[i];
            if (is_special(c)) {
                i = take_special(s, i, quoted, ended, sink);
                plain_from = i;
            } else if (c < 0x80) {
                sink.unit(c);
                i++;
            } else
                break;
        }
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
    text.reset(new char[3 * cmdline.size() + 1 + cmdline.size() / 2 + 1 + 16]);
    args.clear();
    utf8_sink sink{text.get(), args};
    split(cmdline, sink);
    return args.size();
}

} // namespace kivo
