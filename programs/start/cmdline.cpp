/* Joining the child's arguments; the quoting rules are in cmdline.h.
 *
 * One pass over each argument. The escaping of its characters is the same
 * whether it ends up enclosed or not (a quote gets a backslash and the
 * backslashes before it doubled; everything else is copied), so the
 * characters are written as they come: runs that no rule touches copied on
 * the way as they are found, the others one by one. Only the enclosing
 * depends on what comes later: the first blank moves what was written of the
 * argument one place on, to make room for the opening quote. The first pass
 * over the arguments only measures them, for the capacity. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "cmdline.h"
#include "kivo/overread.h"

static BOOL is_touched(WCHAR c) { return c == ' ' || c == '\t' || c == '"' || c == '\\'; }

/* Copies from a to p a run that no rule touches: up to the first blank,
 * quote, backslash or the terminator, or sooner (at a control character or
 * '!', which the caller copies as it is). Returns its length. Sixteen
 * characters at a time where SSE2 is there, while the sixteen lie in one page
 * (a block that holds the terminator is then read whole, but never touches
 * the next page): packed into bytes with saturation (a character past 0x7fff
 * becomes 0, one past 0xff becomes 0xff), the stops being the bytes up to the
 * quote and the backslash, and copied whole when none is there, else up to
 * the first. */
static KIVO_OVERREAD size_t scan_untouched(WCHAR *p, const WCHAR *a)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    for (;;) {
        /* the blocks that lie whole in this page, then the rest of it one by one */
        size_t in_page = 4096 - (reinterpret_cast<uintptr_t>(a + i) & 4095);
        for (size_t blocks = in_page / 32; blocks; blocks--, i += 16) {
            __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
            __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i + 8));
            __m128i bytes = _mm_packus_epi16(lo, hi);
            __m128i stops = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(bytes, quote), quote),
                                         _mm_cmpeq_epi8(bytes, backslash));
            if (int mask = _mm_movemask_epi8(stops)) {
                size_t run = i + (size_t)__builtin_ctz((unsigned)mask);
                for (; i < run; i++)
                    p[i] = a[i];
                return run;
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i + 8), hi);
        }
        for (size_t left = (in_page % 32) / sizeof(WCHAR); left; left--, i++) {
            if (!a[i] || is_touched(a[i]))
                return i;
            p[i] = a[i];
        }
    }
#endif
    for (; a[i] && !is_touched(a[i]); i++)
        p[i] = a[i];
    return i;
}

/* scan_untouched, what it read and wrote checked (overread.h) */
static size_t copy_untouched(WCHAR *p, const WCHAR *a)
{
    size_t run = scan_untouched(p, a);
    kivo_check_read(a, run * sizeof(WCHAR));
    kivo_check_write(p, run * sizeof(WCHAR));
    return run;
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
        const WCHAR *a = *arg;
        WCHAR *start = p; /* where the opening quote goes once one is needed */
        BOOL has_space = !*a;
        int bcount = 0;

        if (has_space)
            *p++ = '"';
        for (;;) {
            size_t run = copy_untouched(p, a);
            if (run) {
                p += run;
                a += run;
                bcount = 0;
            }
            if (!*a)
                break;
            WCHAR c = *a++;
            if (!is_touched(c)) {
                *p++ = c; /* a stop of the block scan that no rule touches */
                bcount = 0;
            } else if (c == '\\') {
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
