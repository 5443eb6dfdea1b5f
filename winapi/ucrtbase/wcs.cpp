/* The runtime's string functions for WCHAR (char16_t), and _strdup. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kivo/overread.h"

// Measures, compares, copies and searches strings of 16-bit units, which the C library's wchar_t
// functions cannot do where wchar_t is 32 bits wide. The length and the search for a set of
// characters work on SSE2 blocks where the build allows it, and unit by unit otherwise.
// Concatenation and duplication rest on that length, wcspbrk on wcscspn, and the overloads for
// writable strings on the const ones. Nothing is shared between calls; duplicates come from malloc
// and belong to the caller.
extern "C" size_t __kivo_wcslen(const char16_t *s)
{
    const char16_t *p = s;
#if defined(__SSE2__) && !defined(KIVO_NO_OVERREAD)
    /* 16 bytes at a time once aligned, then 32 once aligned so: an aligned
     * load never crosses into the next page */
    if (!(reinterpret_cast<uintptr_t>(p) & 1)) {
        // At most seven steps: an address ending in 0xA takes three. An odd address would never
        // get to a multiple of 16 by steps of two bytes, hence the test before.
        while (reinterpret_cast<uintptr_t>(p) & 15) {
            if (!*p)
                return (size_t)(p - s);
            p++;
        }
        const __m128i zero = _mm_setzero_si128();
        // Two equal bits for each unit: a terminator in unit 3 sets bits 6 and 7.
        auto ends = [&](const char16_t *at) {
            return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(at)), zero));
        };
        unsigned mask = ends(p);
        if (!mask && (reinterpret_cast<uintptr_t>(p) & 31))
            mask = ends(p += 8);
        if (!mask)
            for (p += 8; !(mask = ends(p) | ends(p + 8) << 16); p += 16)
                ;
        // Half the bit index is the unit index. A terminator in unit 3 of the second block of a
        // pair has its lowest bit at 16 + 6 = 22, so it lies 11 units after p.
        return (size_t)(p - s) + (size_t)(__builtin_ctz(mask) / 2);
    }
#endif
    while (*p)
        p++;
    return (size_t)(p - s);
}

size_t wcslen(const char16_t *s) { return __kivo_wcslen(s); }

// Orders by unit value, not by code point: a surrogate pair sorts below U+FF5E, though its
// character is the higher.
int wcscmp(const char16_t *a, const char16_t *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    // A string that is a prefix of the other is the smaller: for "ab" and "abc", 0 is compared
    // with 'c', giving -1.
    return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

int wcsncmp(const char16_t *a, const char16_t *b, size_t n)
{
    for (; n; n--, a++, b++) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        // Both strings end here; what lies behind the terminators must not be compared.
        if (!*a)
            break;
    }
    return 0;
}

char16_t *wcscpy(char16_t *dst, const char16_t *src)
{
    char16_t *d = dst;
    // The test is on the unit just stored, so the terminator is copied before the loop ends.
    while ((*d++ = *src++))
        ;
    return dst;
}

// Writes exactly n units: "abc" with n = 5 gives a, b, c, 0, 0, but with n = 3 no terminator at
// all.
char16_t *wcsncpy(char16_t *dst, const char16_t *src, size_t n)
{
    size_t i = 0;
    for (; i < n && src[i]; i++)
        dst[i] = src[i];
    for (; i < n; i++)
        dst[i] = 0;
    return dst;
}

char16_t *wcscat(char16_t *dst, const char16_t *src)
{
    // The copy starts on dst's terminator, so src must not be dst: its end would be overwritten
    // before it was read.
    wcscpy(dst + __kivo_wcslen(dst), src);
    return dst;
}

const char16_t *wcschr(const char16_t *s, char16_t c)
{
    for (;; s++) {
        // Tested before the end of the string, so that a search for 0 finds the terminator.
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}

// The cast to const selects the other overload; without it this one would call itself.
char16_t *wcschr(char16_t *s, char16_t c) { return const_cast<char16_t *>(wcschr(const_cast<const char16_t *>(s), c)); }

const char16_t *wcsrchr(const char16_t *s, char16_t c)
{
    const char16_t *last = nullptr;
    for (;; s++) {
        if (*s == c)
            last = s;
        if (!*s)
            return last;
    }
}

char16_t *wcsrchr(char16_t *s, char16_t c)
{
    return const_cast<char16_t *>(wcsrchr(const_cast<const char16_t *>(s), c));
}

size_t wcscspn(const char16_t *s, const char16_t *reject)
{
#if defined(__SSE2__) && !defined(KIVO_NO_OVERREAD)
    /* Up to four ASCII characters to stop at (the joining of command lines
     * asks for blanks, quotes and backslashes): by aligned blocks as in
     * wcslen. */
    size_t n = 0;
    bool ascii = true;
    // Stops at five, which is enough to know that there are too many for the four registers.
    while (n < 5 && reject[n])
        ascii &= reject[n++] < 0x80;
    if (n && n <= 4 && ascii && !(reinterpret_cast<uintptr_t>(s) & 1)) {
        // Spare registers repeat a character already there: with two, r2 equals r0 and r3 equals
        // r1.
        const __m128i r0 = _mm_set1_epi16((short)reject[0]), r1 = _mm_set1_epi16((short)reject[n > 1 ? 1 : 0]),
                      r2 = _mm_set1_epi16((short)reject[n > 2 ? 2 : 0]), r3 = _mm_set1_epi16((short)reject[n - 1]);
        auto stops = [&](const char16_t *at) {
            __m128i v = _mm_load_si128(reinterpret_cast<const __m128i *>(at));
            __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi16(v, r0), _mm_cmpeq_epi16(v, r1)),
                                       _mm_or_si128(_mm_cmpeq_epi16(v, r2), _mm_cmpeq_epi16(v, r3)));
            return (unsigned)_mm_movemask_epi8(_mm_or_si128(hit, _mm_cmpeq_epi16(v, _mm_setzero_si128())));
        };
        /* the aligned block that holds s, its units before s left out; then blocks up to an alignment for
         * two, then two a round, looked at first as bytes (saturated: what is no ASCII character can only look
         * like the terminator there), exactly where that finds something */
        size_t skip = (reinterpret_cast<uintptr_t>(s) & 15) / 2;
        const char16_t *block = s - skip;
        // Drops the units before s: with s at an address ending in 6, skip is 3 and the lowest six
        // bits are cleared.
        unsigned mask = stops(block) & (~0U << (2 * skip));
        if (!mask && (reinterpret_cast<uintptr_t>(block) & 31))
            mask = stops(block += 8);
        if (!mask) {
            const __m128i b0 = _mm_packus_epi16(r0, r0), b1 = _mm_packus_epi16(r1, r1), b2 = _mm_packus_epi16(r2, r2),
                          b3 = _mm_packus_epi16(r3, r3), zero = _mm_setzero_si128();
            for (block += 8;; block += 16) {
                __m128i bytes = _mm_packus_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(block)),
                                                 _mm_load_si128(reinterpret_cast<const __m128i *>(block + 8)));
                __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, b0), _mm_cmpeq_epi8(bytes, b1)),
                                           _mm_or_si128(_mm_cmpeq_epi8(bytes, b2), _mm_cmpeq_epi8(bytes, b3)));
                // The byte test can report too much: U+8A9E saturates to 0 like a terminator. The
                // exact test then gives 0 and the loop goes on.
                if (_mm_movemask_epi8(_mm_or_si128(hit, _mm_cmpeq_epi8(bytes, zero))) &&
                    (mask = stops(block) | stops(block + 8) << 16))
                    break;
            }
        }
        // block may lie before s: with block = s - 3 and the stop in unit 5, the sum is 2.
        return (size_t)(block - s) + (size_t)(__builtin_ctz(mask) / 2);
    }
#endif
    size_t i = 0;
    for (; s[i]; i++)
        for (const char16_t *r = reject; *r; r++)
            if (s[i] == *r)
                return i;
    return i;
}

const char16_t *wcspbrk(const char16_t *s, const char16_t *accept)
{
    // This stops on an accepted character or on the terminator, and the next line tells which.
    s += wcscspn(s, accept);
    return *s ? s : nullptr;
}

char16_t *wcspbrk(char16_t *s, const char16_t *accept)
{
    return const_cast<char16_t *>(wcspbrk(const_cast<const char16_t *>(s), accept));
}

extern "C" char16_t *_wcsdup(const char16_t *s)
{
    if (!s)
        return nullptr;
    // In bytes, terminator included: (3 + 1) * 2 = 8 for "abc".
    size_t bytes = (__kivo_wcslen(s) + 1) * sizeof(char16_t);
    void *copy = malloc(bytes);
    if (copy)
        memcpy(copy, s, bytes);
    return static_cast<char16_t *>(copy);
}

extern "C" char *_strdup(const char *s)
{
    if (!s)
        return nullptr;
    size_t bytes = strlen(s) + 1;
    void *copy = malloc(bytes);
    if (copy)
        memcpy(copy, s, bytes);
    return static_cast<char *>(copy);
}
