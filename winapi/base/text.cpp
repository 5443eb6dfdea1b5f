/* UTF-8 <-> UTF-16 for Unix names and text, and case folding. Bytes that are
 * not valid UTF-8 become U+DC80..U+DCFF and go back to the same byte, so a
 * Unix name always survives a round trip. */
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "base/text.h"

namespace {

/* The ASCII run at the start of p[0..n): copied (widened or narrowed) to dst
 * unless dst is NULL; returns its length. Nothing past the run is written.
 * The last block of an ASCII text is read where it ends, overlapping the one
 * before, so that no text is left to go byte by byte. */
size_t ascii_run(const unsigned char *p, size_t n, char16_t *dst)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    auto widen16 = [&](size_t at, __m128i v) {
        if (dst) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at + 8), _mm_unpackhi_epi8(v, zero));
        }
    };
    if (n >= 16) {
        for (; i + 16 <= n; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            if (unsigned m = (unsigned)_mm_movemask_epi8(v)) {
                n = i + (unsigned)__builtin_ctz(m); /* the run ends there */
                goto rest;
            }
            widen16(i, v);
        }
        if (i < n) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16));
            if (unsigned m = (unsigned)_mm_movemask_epi8(v))
                n = n - 16 + (unsigned)__builtin_ctz(m);
            else {
                widen16(n - 16, v);
                return n;
            }
        }
        goto rest;
    }
    if (n >= 8) {
        __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
        __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + n - 8));
        if (!_mm_movemask_epi8(_mm_or_si128(a, b))) {
            if (dst) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), _mm_unpacklo_epi8(a, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + n - 8), _mm_unpacklo_epi8(b, zero));
            }
            return n;
        }
    }
rest:
#endif
    for (; i < n && p[i] < 0x80; i++)
        if (dst)
            dst[i] = p[i];
    return i;
}

size_t ascii_run(const char16_t *s, size_t n, char *dst)
{
    size_t i = 0;
#ifdef __SSE2__
    const __m128i high = _mm_set1_epi16((short)0xff80);
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8));
        __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(any, _mm_setzero_si128())) != 0xffff)
            break;
        if (dst)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < n && s[i] < 0x80; i++)
        if (dst)
            dst[i] = (char)s[i];
    return i;
}

enum class lone_mode { generalised, replace };

/* One character at p (n >= 1 bytes): its units in out, the bytes it
 * took as the result; an invalid byte takes 1 and becomes its escape. */
inline size_t decode_one(const unsigned char *p, size_t n, char16_t *out, size_t *units, bool *bad)
{
    unsigned c = p[0];
    size_t len;
    unsigned cp, lo = 0x80, hi = 0xbf;
    if (c < 0x80) {
        out[0] = (char16_t)c;
        *units = 1;
        return 1;
    }
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        cp = c & 0x0f;
        if (c == 0xe0)
            lo = 0xa0;
        else if (c == 0xed)
            hi = 0x9f; /* no surrogates */
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        cp = c & 0x07;
        if (c == 0xf0)
            lo = 0x90;
        else if (c == 0xf4)
            hi = 0x8f;
    } else
        goto escape;
    if (n < len || p[1] < lo || p[1] > hi)
        goto escape;
    for (size_t k = 1; k < len; k++) {
        if ((p[k] & 0xc0) != 0x80)
            goto escape;
        cp = (cp << 6) | (p[k] & 0x3f);
    }
    if (cp >= 0x10000) {
        out[0] = (char16_t)(0xd800 + ((cp - 0x10000) >> 10));
        out[1] = (char16_t)(0xdc00 + ((cp - 0x10000) & 0x3ff));
        *units = 2;
    } else {
        out[0] = (char16_t)cp;
        *units = 1;
    }
    return len;
escape:
    out[0] = (char16_t)(0xdc00 | c);
    *units = 1;
    *bad = true;
    return 1;
}

/* Strict UTF-8 decoding; dst NULL only counts. *invalid counts the bytes that
 * were escaped. */
size_t decode_utf8(const unsigned char *p, size_t n, char16_t *dst, size_t *invalid)
{
    size_t i = 0, o = 0, bad = 0;
    while (i < n) {
        if (p[i] < 0x80) {
            size_t run = ascii_run(p + i, n - i, dst ? dst + o : NULL);
            i += run;
            o += run;
            continue;
        }
        char16_t units[2];
        size_t count;
        bool was_bad = false;
        i += decode_one(p + i, n - i, units, &count, &was_bad);
        if (dst) {
            dst[o] = units[0];
            if (count == 2)
                dst[o + 1] = units[1];
        }
        o += count;
        bad += was_bad;
    }
    if (invalid)
        *invalid = bad;
    return o;
}

/* One character at s (n >= 1 units) into out: the bytes in *bytes, the units it
 * took as the result. U+DC80..U+DCFF go back to their byte; other lone
 * surrogates are written in generalised UTF-8 or as U+FFFD (*lone is set). */
inline size_t encode_one(const char16_t *s, size_t n, char *out, size_t *bytes, lone_mode mode, bool *lone)
{
    unsigned c = s[0];
    if (c < 0x80) {
        out[0] = (char)c;
        *bytes = 1;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xc0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3f));
        *bytes = 2;
        return 1;
    }
    if (c >= 0xd800 && c <= 0xdbff && n > 1 && s[1] >= 0xdc00 && s[1] <= 0xdfff) {
        unsigned cp = 0x10000 + ((c - 0xd800) << 10) + (s[1] - 0xdc00);
        out[0] = (char)(0xf0 | (cp >> 18));
        out[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
        out[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
        out[3] = (char)(0x80 | (cp & 0x3f));
        *bytes = 4;
        return 2;
    }
    if (c >= 0xdc80 && c <= 0xdcff) {
        out[0] = (char)(c & 0xff);
        *bytes = 1;
        return 1;
    }
    if (c >= 0xd800 && c <= 0xdfff) {
        *lone = true;
        if (mode == lone_mode::replace)
            c = 0xfffd;
    }
    out[0] = (char)(0xe0 | (c >> 12));
    out[1] = (char)(0x80 | ((c >> 6) & 0x3f));
    out[2] = (char)(0x80 | (c & 0x3f));
    *bytes = 3;
    return 1;
}

/* UTF-16 -> UTF-8; dst NULL only counts. *lone counts the lone surrogates that
 * are not escapes. */
size_t encode_utf8(const char16_t *s, size_t n, char *dst, lone_mode mode, size_t *lone)
{
    size_t i = 0, o = 0, odd = 0;
    while (i < n) {
        if (s[i] < 0x80) {
            size_t run = ascii_run(s + i, n - i, dst ? dst + o : NULL);
            i += run;
            o += run;
            continue;
        }
        char bytes[4];
        size_t count;
        bool was_lone = false;
        i += encode_one(s + i, n - i, bytes, &count, mode, &was_lone);
        if (dst)
            memcpy(dst + o, bytes, count);
        o += count;
        odd += was_lone;
    }
    if (lone)
        *lone = odd;
    return o;
}

} // namespace

namespace kivo {

size_t utf8_to_utf16(const char *s, size_t n, char16_t *dst)
{
    return decode_utf8(reinterpret_cast<const unsigned char *>(s), n, dst, NULL);
}

size_t utf16_to_utf8(const char16_t *s, size_t n, char *dst)
{
    return encode_utf8(s, n, dst, lone_mode::generalised, NULL);
}

size_t utf8_decode_char(const char *s, size_t n, char16_t out[2], size_t *units)
{
    bool bad = false;
    return decode_one(reinterpret_cast<const unsigned char *>(s), n, out, units, &bad);
}

size_t utf16_encode_char(const char16_t *s, size_t n, char out[4], size_t *bytes)
{
    bool lone = false;
    return encode_one(s, n, out, bytes, lone_mode::generalised, &lone);
}

size_t utf8_to_utf16_counting_invalid(const char *s, size_t n, char16_t *dst, size_t *invalid)
{
    return decode_utf8(reinterpret_cast<const unsigned char *>(s), n, dst, invalid);
}

size_t utf16_to_utf8_replacing_lone(const char16_t *s, size_t n, char *dst, size_t *lone)
{
    return encode_utf8(s, n, dst, lone_mode::replace, lone);
}

std::u16string utf8_to_utf16(std::string_view s)
{
    std::u16string out;
    out.resize(s.size());
    out.resize(utf8_to_utf16(s.data(), s.size(), out.data()));
    return out;
}

std::string utf16_to_utf8(std::u16string_view s)
{
    std::string out;
    out.resize(encode_utf8(s.data(), s.size(), NULL, lone_mode::generalised, NULL));
    encode_utf8(s.data(), s.size(), out.data(), lone_mode::generalised, NULL);
    return out;
}

bool equal_ignore_case(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i] && fold_case(a[i]) != fold_case(b[i]))
            return false;
    return true;
}

} // namespace kivo
