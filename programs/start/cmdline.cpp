/* Joining the child's arguments; the quoting rules are in cmdline.h.
 *
 * One pass over each argument. The escaping of its characters is the same
 * whether it ends up enclosed or not (a quote gets a backslash and the
 * backslashes before it doubled; everything else is copied), so the
 * characters are written as they come: runs that no rule touches copied on
 * the way as they are found, the others one by one. Only the enclosing
 * depends on what comes later: the first blank moves what was written of the
 * argument one place on, to make room for the opening quote. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "cmdline.h"

static BOOL is_touched(WCHAR c) { return c == ' ' || c == '\t' || c == '"' || c == '\\'; }

/* Copies from a (n characters) to p the run that no rule touches: up to the
 * first blank, quote or backslash. Returns its length. Sixteen characters at
 * a time where SSE2 is there: packed into bytes with saturation (a character
 * past 0x7fff becomes 0, one past 0xff becomes 0xff, neither one of the four),
 * compared, copied whole; a 0 is looked at one by one. p has room for sixteen
 * more than the run (the capacity covers every character twice). */
static size_t copy_untouched(WCHAR *p, const WCHAR *a, size_t n)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), quote = _mm_set1_epi8('"'),
                  backslash = _mm_set1_epi8('\\'), zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 8));
        __m128i bytes = _mm_packus_epi16(lo, hi);
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), _mm_cmpeq_epi8(bytes, tab)),
                                   _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
        int mask = _mm_movemask_epi8(_mm_or_si128(hit, _mm_cmpeq_epi8(bytes, zero)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 8), hi);
        if (mask) {
            i += (size_t)__builtin_ctz((unsigned)mask);
            break;
        }
    }
#endif
    for (; i < n && !is_touched(a[i]); i++)
        p[i] = a[i];
    return i;
}

WCHAR *build_command_line(WCHAR **wargv)
{
    int len;
    WCHAR **arg;
    WCHAR *p;
    WCHAR *ret;

    /* Worst case: every character doubled, two quotes and a space per argument. */
    len = 1;
    for (arg = wargv; *arg; arg++)
        len += 2 * (int)wcslen(*arg) + 3;

    ret = static_cast<WCHAR *>(malloc(len * sizeof(WCHAR)));
    if (!ret)
        return NULL;

    p = ret;
    for (arg = wargv; *arg; arg++) {
        const WCHAR *a = *arg, *end = a + wcslen(a);
        WCHAR *start = p; /* where the opening quote goes once one is needed */
        BOOL has_space = !*a;
        int bcount = 0;

        if (has_space)
            *p++ = '"';
        for (;;) {
            size_t run = copy_untouched(p, a, (size_t)(end - a));
            if (run) {
                p += run;
                a += run;
                bcount = 0;
            }
            if (a == end)
                break;
            WCHAR c = *a++;
            if (c == '\\') {
                bcount++;
                *p++ = c;
            } else if (c == '"') {
                /* n backslashes and a quote become 2n+1 backslashes and the quote */
                for (int k = 0; k <= bcount; k++)
                    *p++ = '\\';
                *p++ = c;
                bcount = 0;
            } else {
                /* a space or a tab: the argument is enclosed */
                if (!has_space) {
                    memmove(start + 1, start, (size_t)(p - start) * sizeof(WCHAR));
                    *start = '"';
                    p++;
                    has_space = TRUE;
                }
                *p++ = c;
                bcount = 0;
            }
        }
        if (has_space) {
            /* trailing backslashes before the closing quote are doubled */
            for (int k = 0; k < bcount; k++)
                *p++ = '\\';
            *p++ = '"';
        }
        *p++ = ' ';
    }
    if (p > ret)
        p--; /* the separating space of the last argument */
    *p = 0;
    return ret;
}
