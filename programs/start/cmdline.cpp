/* Joining the child's arguments; the quoting rules are in cmdline.h.
 *
 * One pass over each argument, eight characters a round where SSE2 is there
 * (while the eight lie in one page: a round that holds the terminator is read
 * whole, but never touches the next page), one by one elsewhere. The
 * escaping is the same whether the argument ends up enclosed or not, and it
 * touches only the quotes: what stands between them is copied as it is, and a
 * quote gets the backslashes before it doubled (they are counted back in the
 * argument, where they were just copied) and one more. So a round is copied
 * whole unless it holds a quote, and then piece by piece around them. Only
 * the enclosing depends on what comes later: the first round with a blank
 * moves what was written of the argument one place on, to make room for the
 * opening quote; the backslashes at the end are doubled before the closing
 * one. The first pass over the arguments only measures them, for the
 * capacity. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "cmdline.h"
#include "kivo/overread.h"

/* What the quoting rules see in a round: bit k for its character k. */
struct round_marks {
    unsigned quotes, blanks;
    unsigned length; /* of the argument in the round: up to its terminator, or the round's length */
    BOOL ends;       /* the terminator is in it */
};

/* One character's marks, as a round of one. */
static round_marks marks_of_one(const WCHAR *a)
{
    round_marks m = {0, 0, 1, FALSE};
    if (!*a) {
        m.length = 0;
        m.ends = TRUE;
    } else if (*a == '"')
        m.quotes = 1;
    else if (*a == ' ' || *a == '\t')
        m.blanks = 1;
    return m;
}

#ifdef __SSE2__
/* The width of a round read in blocks. */
const unsigned round_width = 16;

/* Sixteen characters' marks, read in two blocks (overread.h), which units
 * keeps: the caller checks that they lie in one page, and what of them is the
 * argument. */
static KIVO_OVERREAD round_marks marks_of_sixteen(const WCHAR *a, __m128i units[2])
{
    units[0] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a));
    units[1] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + 8));
    /* Packed into bytes with saturation: a unit past 0xff becomes 0xff, one past 0x7fff 0, neither a
     * quote nor a blank. Most rounds have no byte up to the quote: nothing to mark. */
    const __m128i quote = _mm_set1_epi8('"');
    __m128i bytes = _mm_packus_epi16(units[0], units[1]);
    round_marks m = {0, 0, round_width, FALSE};
    if (!_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, quote), quote)))
        return m;
    const __m128i zero = _mm_setzero_si128();
    unsigned end = (unsigned)_mm_movemask_epi8(
        _mm_packs_epi16(_mm_cmpeq_epi16(units[0], zero), _mm_cmpeq_epi16(units[1], zero)));
    if (end) {
        m.length = (unsigned)__builtin_ctz(end);
        m.ends = TRUE;
    }
    unsigned inside = (1u << m.length) - 1;
    m.quotes = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote)) & inside;
    m.blanks = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')),
                                                        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\t')))) &
               inside;
    return m;
}

/* Units of a round kept in a buffer of its own, from which any piece is
 * copied in two blocks (the buffer reaches past the round for that). */
struct kept_round {
    WCHAR units[round_width + 16];
    void keep(const __m128i blocks[2])
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units), blocks[0]);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(units + 8), blocks[1]);
    }
    /* units [from, to) at p, which has room for sixteen past them */
    WCHAR *put(WCHAR *p, unsigned from, unsigned to) const
    {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + from)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 8),
                         _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + from + 8)));
        return p + (to - from);
    }
};
#endif

/* n backslashes at p, which has room for eight more than the line needs
 * (a short run is written as a block); where they end. */
static WCHAR *put_backslashes(WCHAR *p, size_t n)
{
#ifdef __SSE2__
    if (n <= 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm_set1_epi16('\\'));
        return p + n;
    }
#endif
    for (size_t k = 0; k < n; k++)
        p[k] = '\\';
    return p + n;
}

/* The backslashes that stand in the argument (from begin) just before at. */
static size_t backslashes_before(const WCHAR *begin, const WCHAR *at)
{
    const WCHAR *b = at;
    while (b > begin && b[-1] == '\\')
        b--;
    return (size_t)(at - b);
}

/* One argument at p; where it ends. */
static WCHAR *join_argument(WCHAR *p, const WCHAR *arg)
{
    WCHAR *start = p; /* where the opening quote goes once one is needed */
    BOOL enclosed = !*arg;
    const WCHAR *a = arg;

    if (enclosed)
        *p++ = '"';
    for (;;) {
        round_marks m;
#ifdef __SSE2__
        __m128i blocks[2];
        BOOL whole = 4096 - (reinterpret_cast<uintptr_t>(a) & 4095) >= round_width * sizeof(WCHAR);
        if (whole)
            m = marks_of_sixteen(a, blocks);
        else
#endif
            m = marks_of_one(a);
        kivo_check_read(a, m.length * sizeof(WCHAR) + (m.ends ? sizeof(WCHAR) : 0));
        if (m.blanks && !enclosed) {
            /* a space or a tab: the argument is enclosed */
            memmove(start + 1, start, (size_t)(p - start) * sizeof(WCHAR));
            *start = '"';
            p++;
            enclosed = TRUE;
        }
#ifdef __SSE2__
        if (whole) {
            /* the round stored whole, and around its quotes: what follows is written over */
            WCHAR *from = p;
            if (!m.quotes) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p), blocks[0]);
                _mm_storeu_si128(reinterpret_cast<__m128i *>(p + 8), blocks[1]);
                p += m.length;
            } else {
                kept_round round;
                round.keep(blocks);
                unsigned done = 0;
                for (unsigned quotes = m.quotes; quotes; quotes &= quotes - 1) {
                    unsigned q = (unsigned)__builtin_ctz(quotes);
                    p = round.put(p, done, q);
                    /* n backslashes and a quote become 2n+1 backslashes and the quote */
                    p = put_backslashes(p, backslashes_before(arg, a + q) + 1);
                    *p++ = '"';
                    done = q + 1;
                }
                p = round.put(p, done, m.length);
            }
            kivo_check_write(from, (size_t)(p - from) * sizeof(WCHAR));
        } else
#endif
        if (m.quotes) {
            p = put_backslashes(p, backslashes_before(arg, a) + 1);
            *p++ = '"';
        } else if (m.length)
            *p++ = *a;
        a += m.length;
        if (m.ends)
            break;
    }
    if (enclosed) {
        /* trailing backslashes before the closing quote are doubled */
        p = put_backslashes(p, backslashes_before(arg, a));
        *p++ = '"';
    }
    return p;
}

WCHAR *build_command_line(WCHAR **wargv)
{
    size_t len;
    WCHAR **arg;
    WCHAR *p;
    WCHAR *ret;

    /* Worst case: every character doubled, two quotes and a space per argument;
     * and room for a round written whole, or a run of backslashes written as a
     * block, at the end. */
    len = 1 + 16;
    for (arg = wargv; *arg; arg++)
        len += 2 * wcslen(*arg) + 3;

    ret = static_cast<WCHAR *>(malloc(len * sizeof(WCHAR)));
    if (!ret)
        return NULL;

    p = ret;
    for (arg = wargv; *arg; arg++) {
        p = join_argument(p, *arg);
        *p++ = ' ';
    }
    if (p > ret)
        p--; /* the separating space of the last argument */
    *p = 0;
    return ret;
}
