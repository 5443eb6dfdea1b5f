/* The runtime's string functions for WCHAR (char16_t), and _strdup. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "kivo/overread.h"

#ifdef __SSE2__
/* Two bits for each terminator among the eight units at at, aligned for 16 bytes. */
static KIVO_OVERREAD unsigned ends(const char16_t *at)
{
    const __m128i zero = _mm_setzero_si128();
    return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_load_si128(reinterpret_cast<const __m128i *>(at)), zero));
}
#endif

/* The length, measured in blocks where SSE2 is there (overread.h). */
static KIVO_OVERREAD size_t scan_length(const char16_t *s)
{
    const char16_t *p = s;
#ifdef __SSE2__
    /* 16 bytes at a time once aligned, then 32 once aligned so: an aligned
     * load (or pair of them) never crosses into the next page */
    if (!(reinterpret_cast<uintptr_t>(p) & 1)) {
        const __m128i zero = _mm_setzero_si128();
        if (reinterpret_cast<uintptr_t>(p) & 15) {
            /* the first eight at once where they lie in one page, else one by one up to the alignment */
            if ((reinterpret_cast<uintptr_t>(p) & 4095) <= 4096 - 16) {
                unsigned first = (unsigned)_mm_movemask_epi8(
                    _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), zero));
                if (first)
                    return (size_t)(__builtin_ctz(first) / 2);
                p = reinterpret_cast<const char16_t *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
            } else
                while (reinterpret_cast<uintptr_t>(p) & 15) {
                    if (!*p)
                        return (size_t)(p - s);
                    p++;
                }
        }
        /* one block, one more if the next is not aligned for two, then two a round */
        unsigned mask = ends(p);
        if (!mask && !(reinterpret_cast<uintptr_t>(p) & 31))
            mask = ends(p += 8);
        if (!mask)
            for (p += 8; !(mask = ends(p) | ends(p + 8) << 16); p += 16)
                ;
        return (size_t)(p - s) + (size_t)(__builtin_ctz(mask) / 2);
    }
#endif
    while (*p)
        p++;
    return (size_t)(p - s);
}

extern "C" size_t __kivo_wcslen(const char16_t *s)
{
    size_t len = scan_length(s);
    kivo_check_read(s, (len + 1) * sizeof(char16_t));
    return len;
}

size_t wcslen(const char16_t *s) { return __kivo_wcslen(s); }

int wcscmp(const char16_t *a, const char16_t *b)
{
    while (*a && *a == *b) {
        a++;
        b++;
    }
    return *a == *b ? 0 : (*a < *b ? -1 : 1);
}

int wcsncmp(const char16_t *a, const char16_t *b, size_t n)
{
    for (; n; n--, a++, b++) {
        if (*a != *b)
            return *a < *b ? -1 : 1;
        if (!*a)
            break;
    }
    return 0;
}

char16_t *wcscpy(char16_t *dst, const char16_t *src)
{
    char16_t *d = dst;
    while ((*d++ = *src++))
        ;
    return dst;
}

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
    wcscpy(dst + __kivo_wcslen(dst), src);
    return dst;
}

const char16_t *wcschr(const char16_t *s, char16_t c)
{
    for (;; s++) {
        if (*s == c)
            return s;
        if (!*s)
            return nullptr;
    }
}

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
    size_t i = 0;
    for (; s[i]; i++)
        for (const char16_t *r = reject; *r; r++)
            if (s[i] == *r)
                return i;
    return i;
}

const char16_t *wcspbrk(const char16_t *s, const char16_t *accept)
{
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
