/* UTF-8 <-> UTF-16 for Unix names and text, case folding, and the code page
 * conversions MultiByteToWideChar / WideCharToMultiByte (65001, 437, 1252,
 * 28591, 20127). Bytes that are not valid UTF-8 become U+DC80..U+DCFF and go
 * back to the same byte, so a Unix name always survives a round trip. */
#include <stdlib.h>
#include <string.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "internal/text.h"
#include "internal/relay.h"

// Converts text in both directions through two per-character workers, decode_one and encode_one,
// which the counting loops decode_utf8 and encode_utf8 call for whatever ascii_run did not copy in
// bulk. The kivo functions and the UTF-8 branches of the two Windows entry points share those
// loops, while the 8-bit code pages go through table lookups instead. The loops take no capacity,
// so a caller must size the buffer first, either by a pass with a NULL destination or from a known
// upper bound. No conversion state is kept between calls; the default code pages are read from the
// locale variables each time.
KIVO_DEFAULT_DEBUG_CHANNEL(nls);

/* Flags of the conversions (windows.h does not name them). */
#define MB_PRECOMPOSED 0x00000001
#define MB_COMPOSITE 0x00000002
#define MB_USEGLYPHCHARS 0x00000004
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_DISCARDNS 0x00000010
#define WC_SEPCHARS 0x00000020
#define WC_DEFAULTCHAR 0x00000040
#define WC_ERR_INVALID_CHARS 0x00000080
#define WC_COMPOSITECHECK 0x00000200
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_ASCII 20127
#define CP_LATIN1 28591

namespace {

/* The ASCII run at the start of p[0..n): copied (widened or narrowed) to dst
 * unless dst is NULL; returns its length. Nothing past the run is written.
 * The last block of an ASCII text is read where it ends, overlapping the one
 * before, so that no text is left to go byte by byte. */
size_t ascii_run(const unsigned char *p, size_t n, char16_t *dst)
{
    // i is the count of bytes already known to be ASCII and copied. The vector code may lower n to
    // the place where the run ends, and the loop at rest then finishes from i to n.
    size_t i = 0;
#ifdef __SSE2__
    const __m128i zero = _mm_setzero_si128();
    auto widen16 = [&](size_t at, __m128i v) {
        if (dst) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + at + 8), _mm_unpackhi_epi8(v, zero));
        }
    };
    // With n = 20 the loop handles bytes 0..15 and the tail block is then loaded from byte 4, so
    // units 4..15 are stored twice with the same values. The tail load needs at least 16 bytes in
    // all, or it would begin before p.
    if (n >= 16) {
        for (; i + 16 <= n; i += 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            if (unsigned m = (unsigned)_mm_movemask_epi8(v)) {
                // The mask has one bit per byte, set where the byte is 0x80 or more, so its lowest
                // set bit is the first byte outside the run. With i = 16 and bit 3 set, n becomes
                // 19 and bytes 16..18 are left to the loop at rest. Nothing of this block has been
                // stored yet, which keeps units past the run untouched.
                n = i + (unsigned)__builtin_ctz(m); /* the run ends there */
                goto rest;
            }
            widen16(i, v);
        }
        if (i < n) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16));
            // The bytes of this block before i were already found to be ASCII, so the first set
            // bit cannot lie before i and n never drops below it.
            if (unsigned m = (unsigned)_mm_movemask_epi8(v))
                n = n - 16 + (unsigned)__builtin_ctz(m);
            else {
                widen16(n - 16, v);
                return n;
            }
        }
        goto rest;
    }
    // Two loads of 8 bytes cover 8 to 15 bytes: for n = 11 they are bytes 0..7 and 3..10. If
    // either holds a non-ASCII byte, nothing is stored and the loop below starts from byte 0 to
    // find where the run ends.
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
    // Reached with what the blocks left over, or with the whole text when it is short or SSE2 is
    // absent. The test for 0x80 is still needed, since in those last cases n was not cut to the
    // run.
    for (; i < n && p[i] < 0x80; i++)
        if (dst)
            dst[i] = p[i];
    return i;
}

size_t ascii_run(const char16_t *s, size_t n, char *dst)
{
    size_t i = 0;
#ifdef __SSE2__
    // A unit is ASCII exactly when none of its bits 7 to 15 is set, so and-ing with 0xff80 must
    // give zero in every lane.
    const __m128i high = _mm_set1_epi16((short)0xff80);
    for (; i + 16 <= n; i += 16) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i + 8));
        __m128i any = _mm_and_si128(_mm_or_si128(a, b), high);
        // A block with any other unit is left whole to the loop below, which finds the exact end.
        // The pack that follows saturates, so it is exact only because every unit has passed this
        // test.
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

// What encode_one writes for a surrogate that is neither half of a pair nor an escaped byte: its
// own three-byte form, or U+FFFD. Both take three bytes, so the length of the output does not
// depend on the mode.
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
    // Lead bytes 0xc0 and 0xc1 are left out because they could only spell ASCII in two bytes.
    // Continuation bytes and anything above 0xf4 cannot start a character either, and all of these
    // end at escape.
    if (c >= 0xc2 && c <= 0xdf) {
        len = 2;
        cp = c & 0x1f;
    } else if (c >= 0xe0 && c <= 0xef) {
        len = 3;
        cp = c & 0x0f;
        // Only the second byte has a range that depends on the lead. After 0xe0, anything below
        // 0xa0 would be an overlong form of a character under U+0800.
        if (c == 0xe0)
            lo = 0xa0;
        else if (c == 0xed)
            hi = 0x9f; /* no surrogates */
    } else if (c >= 0xf0 && c <= 0xf4) {
        len = 4;
        cp = c & 0x07;
        // After 0xf0, a second byte below 0x90 would encode something under U+10000; after 0xf4,
        // one above 0x8f would exceed U+10FFFF.
        if (c == 0xf0)
            lo = 0x90;
        else if (c == 0xf4)
            hi = 0x8f;
    } else
        goto escape;
    // The length is compared first so that p[1] is not read past the end. A sequence cut off by
    // the end of the input is escaped one byte per call: a final E2 82 becomes U+DCE2 U+DC82.
    if (n < len || p[1] < lo || p[1] > hi)
        goto escape;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
    // sign.
    for (size_t k = 1; k < len; k++) {
        if ((p[k] & 0xc0) != 0x80)
            goto escape;
        cp = (cp << 6) | (p[k] & 0x3f);
    }
    // U+1F600 leaves 0xF600 after the subtraction; its upper ten bits, 0x3D, give U+D83D and its
    // lower ten, 0x200, give U+DE00.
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
    // Every byte that gets here is 0x80 or more, so the result stays within U+DC80..U+DCFF. Only
    // the first byte is consumed, and the caller tries the next one afresh as a possible lead.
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
            // The byte just tested makes the run at least 1 long, so the loop advances. The run
            // also stops at the first non-ASCII byte, which the next round hands to decode_one.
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
    // Two bytes hold eleven bits: U+00E9 becomes C3 A9.
    if (c < 0x800) {
        out[0] = (char)(0xc0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3f));
        *bytes = 2;
        return 1;
    }
    // A pair is consumed whole, so a low half that looks like an escape is not taken for one:
    // U+1F480 is U+D83D U+DC80, and its second unit never reaches the escape test. The test on n
    // keeps s[1] from being read past the end.
    if (c >= 0xd800 && c <= 0xdbff && n > 1 && s[1] >= 0xdc00 && s[1] <= 0xdfff) {
        unsigned cp = 0x10000 + ((c - 0xd800) << 10) + (s[1] - 0xdc00);
        out[0] = (char)(0xf0 | (cp >> 18));
        out[1] = (char)(0x80 | ((cp >> 12) & 0x3f));
        out[2] = (char)(0x80 | ((cp >> 6) & 0x3f));
        out[3] = (char)(0x80 | (cp & 0x3f));
        *bytes = 4;
        return 2;
    }
    // This must come before the general surrogate test, which would otherwise mark escapes as lone
    // and write three bytes where the original single byte belongs.
    if (c >= 0xdc80 && c <= 0xdcff) {
        out[0] = (char)(c & 0xff);
        *bytes = 1;
        return 1;
    }
    if (c >= 0xd800 && c <= 0xdfff) {
        *lone = true;
        // In generalised mode U+D800 is written as ED A0 80. decode_one does not accept that
        // sequence and turns it into three escapes, not back into U+D800.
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
        // The character goes through a small array because its length is known only after
        // encoding; exactly count bytes are copied, so dst needs no slack at the end.
        if (dst)
            memcpy(dst + o, bytes, count);
        o += count;
        odd += was_lone;
    }
    if (lone)
        *lone = odd;
    return o;
}

/* Bytes 0x80..0xFF of the 8-bit code pages. */
const char16_t cp437_high[128] = {
    0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee,
    0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6,
    0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa,
    0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514,
    0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c,
    0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4,
    0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

/* 0x80..0x9F of 1252; 0xA0..0xFF are Latin-1. The five unassigned bytes map to
 * the C1 control of the same value, as Windows does. */
const char16_t cp1252_c1[32] = {
    0x20ac, 0x0081, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008d, 0x017d, 0x008f, 0x0090, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022,
    0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0x009d, 0x017e, 0x0178,
};

/* The Unicode character of byte b in an 8-bit code page, or -1 (ASCII only). */
int sbcs_to_unicode(UINT cp, unsigned char b)
{
    // ASCII is the same in all the supported pages, and returning it here keeps the table indexes
    // below from going negative.
    if (b < 0x80)
        return b;
    switch (cp) {
    case 437: return cp437_high[b - 0x80];
    case 1252: return b < 0xa0 ? cp1252_c1[b - 0x80] : b;
    case CP_LATIN1: return b;
    default: return -1; /* CP_ASCII */
    }
}

/* The byte of Unicode character c in an 8-bit code page, or -1. */
int sbcs_from_unicode(UINT cp, char16_t c)
{
    if (c < 0x80)
        return c;
    switch (cp) {
    case 437:
        // A linear search over the upper half: U+00E9 is found at index 2 and gives 0x82. Only
        // exact matches count, so a similar-looking character yields -1, not an approximation.
        for (int k = 0; k < 128; k++)
            if (cp437_high[k] == c)
                return 0x80 + k;
        return -1;
    case 1252:
        if (c >= 0xa0 && c <= 0xff)
            return c;
        // The table is searched after the Latin-1 part: U+20AC gives 0x80. U+0081 maps to its own
        // byte because the table lists it, while U+0080 does not occur there and gives -1.
        for (int k = 0; k < 32; k++)
            if (cp1252_c1[k] == c)
                return 0x80 + k;
        return -1;
    case CP_LATIN1: return c <= 0xff ? c : -1;
    default: return -1;
    }
}

bool locale_is_utf8()
{
    // In order of precedence. The first variable that is set and not empty decides alone: LC_ALL=C
    // gives false even when LANG names a UTF-8 locale.
    static const char *const names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    const char *value = NULL;
    for (const char *name : names) {
        const char *v = getenv(name);
        if (v && *v) {
            value = v;
            break;
        }
    }
    if (!value)
        return false;
    // Finds "utf8" or "utf-8" in either case anywhere in the value, as in "en_US.UTF-8". The
    // comparisons stop at the first mismatch, and a terminating NUL matches none of them, so
    // nothing is read beyond the end of the string.
    for (const char *p = value; *p; p++) {
        if ((p[0] | 0x20) != 'u' || (p[1] | 0x20) != 't' || (p[2] | 0x20) != 'f')
            continue;
        if (p[3] == '8' || (p[3] == '-' && p[4] == '8'))
            return true;
    }
    return false;
}

/* The real code page behind cp, or 0 if it is not supported. */
UINT resolve_code_page(UINT cp)
{
    // CP_ACP is itself 0, but it is translated here to a real page, which leaves 0 free to mean
    // unsupported. CP_MACCP is not handled and ends up there.
    switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP: return GetACP();
    case CP_OEMCP: return GetOEMCP();
    case CP_UTF8:
    case 437:
    case 1252:
    case CP_LATIN1:
    case CP_ASCII: return cp;
    default: return 0;
    }
}

// Maps an upper-case unit to its lower-case one, unit for unit, so folding never changes a length.
// Surrogates fall through unchanged, which means letters outside the BMP are compared exactly.
// Units in no listed range also come back as they are.
char16_t fold_slow(char16_t c)
{
    // Many blocks alternate upper and lower case. In some the capital is the even code (U+0100 to
    // U+0101), in others the odd one (U+0139 to U+013A); the wrong helper would fold a letter into
    // its neighbour's pair.
    auto even_upper = [](char16_t ch) -> char16_t { return (ch & 1) ? ch : (char16_t)(ch + 1); };
    auto odd_upper = [](char16_t ch) -> char16_t { return (ch & 1) ? (char16_t)(ch + 1) : ch; };
    // U+00D7 is the multiplication sign in the middle of the capitals and has no lower case. ASCII
    // also returns here unchanged, capitals included.
    if (c < 0x100)
        return (c >= 0xc0 && c <= 0xde && c != 0xd7) ? (char16_t)(c + 0x20) : c;
    if (c < 0x180) {
        // The gaps between the ranges are deliberate stops in the alternation: U+0130, U+0131,
        // U+0138 and U+0149 have no simple partner next to them and stay as they are.
        if (c <= 0x12f || (c >= 0x132 && c <= 0x137) || (c >= 0x14a && c <= 0x177))
            return even_upper(c);
        if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17e))
            return odd_upper(c);
        // The lower case of this letter lies in Latin-1, outside the block, so the neighbour rule
        // does not apply to it.
        if (c == 0x178)
            return 0xff;
        if (c == 0x17f)
            return 's';
        return c;
    }
    if (c < 0x250) {
        if (c >= 0x1cd && c <= 0x1dc)
            return odd_upper(c);
        if ((c >= 0x1de && c <= 0x1ef) || (c >= 0x1f8 && c <= 0x21f) || (c >= 0x222 && c <= 0x233))
            return even_upper(c);
        return c;
    }
    if (c >= 0x370 && c < 0x400) {
        if (c == 0x386)
            return 0x3ac;
        // The accented capitals are not at a fixed distance from their small letters: U+0388
        // becomes U+03AD here, and U+038E becomes U+03CD with the offset further down.
        if (c >= 0x388 && c <= 0x38a)
            return (char16_t)(c + 0x25);
        if (c == 0x38c)
            return 0x3cc;
        if (c == 0x38e || c == 0x38f)
            return (char16_t)(c + 0x3f);
        if ((c >= 0x391 && c <= 0x3a1) || (c >= 0x3a3 && c <= 0x3ab))
            return (char16_t)(c + 0x20);
        // Final sigma folds to the ordinary small sigma, which is also what capital U+03A3 gives,
        // so all three compare equal.
        if (c == 0x3c2)
            return 0x3c3;
        if (c >= 0x3d8 && c <= 0x3ef)
            return even_upper(c);
        return c;
    }
    if (c >= 0x400 && c < 0x530) {
        // The first sixteen capitals lie 0x50 below their small letters (U+0401 to U+0451), the
        // main alphabet 0x20 below (U+0410 to U+0430).
        if (c < 0x410)
            return (char16_t)(c + 0x50);
        if (c < 0x430)
            return (char16_t)(c + 0x20);
        if ((c >= 0x460 && c <= 0x481) || (c >= 0x48a && c <= 0x4bf) || c >= 0x4d0)
            return even_upper(c);
        // This capital's partner sits at the end of the run, which shifts the pairs between them
        // to odd capitals: U+04C1 folds to U+04C2.
        if (c == 0x4c0)
            return 0x4cf;
        if (c >= 0x4c1 && c <= 0x4ce)
            return odd_upper(c);
        return c;
    }
    if (c >= 0x531 && c <= 0x556)
        return (char16_t)(c + 0x30);
    if (c >= 0x1e00 && c <= 0x1eff) {
        // Capital sharp s folds to the single letter U+00DF, not to "ss", in keeping with one unit
        // in and one unit out.
        if (c == 0x1e9e)
            return 0xdf;
        if (c <= 0x1e95 || c >= 0x1ea0)
            return even_upper(c);
        return c;
    }
    // Roman numerals, then circled letters, then fullwidth Latin letters, each a solid run of
    // capitals at a constant distance from the small ones.
    if (c >= 0x2160 && c <= 0x216f)
        return (char16_t)(c + 0x10);
    if (c >= 0x24b6 && c <= 0x24cf)
        return (char16_t)(c + 0x1a);
    if (c >= 0xff21 && c <= 0xff3a)
        return (char16_t)(c + 0x20);
    return c;
}

// Counts up to, but not including, the terminating zero, which must be present.
size_t wide_length(const WCHAR *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

} // namespace

namespace kivo {

// Returns the number of units, with or without a destination, and writes no terminator. Invalid
// input is not reported; it is visible only as escapes in the result.
size_t utf8_to_utf16(const char *s, size_t n, char16_t *dst)
{
    return decode_utf8(reinterpret_cast<const unsigned char *>(s), n, dst, NULL);
}

size_t utf16_to_utf8(const char16_t *s, size_t n, char *dst)
{
    return encode_utf8(s, n, dst, lone_mode::generalised, NULL);
}

// n must be at least 1, since the first byte is read without a check. The flag for an invalid byte
// is dropped: the caller sees one byte consumed and a unit in U+DC80..U+DCFF.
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

std::u16string utf8_to_utf16(std::string_view s)
{
    std::u16string out;
    // One pass is enough because UTF-8 never yields more units than it has bytes: four bytes give
    // two units, and an invalid byte gives one. The second resize cuts the surplus.
    out.resize(s.size());
    out.resize(utf8_to_utf16(s.data(), s.size(), out.data()));
    return out;
}

std::string utf16_to_utf8(std::u16string_view s)
{
    std::string out;
    // Here the byte count cannot serve as a bound, as one unit may need three bytes, so a first
    // pass measures. Both passes must use the same arguments to agree on the size.
    out.resize(encode_utf8(s.data(), s.size(), NULL, lone_mode::generalised, NULL));
    encode_utf8(s.data(), s.size(), out.data(), lone_mode::generalised, NULL);
    return out;
}

// Does not fold ASCII: 'A' comes back as 'A', so a caller has to deal with units below 0x80
// itself.
char16_t fold_case_above_ascii(char16_t c) { return fold_slow(c); }

bool equal_ignore_case(std::u16string_view a, std::u16string_view b)
{
    // Different lengths can be refused at once because folding works unit by unit; "ß" and "ss"
    // are therefore unequal.
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i] && fold_case(a[i]) != fold_case(b[i]))
            return false;
    return true;
}

} // namespace kivo

extern "C" UINT WINAPI GetOEMCP(void) { return locale_is_utf8() ? CP_UTF8 : 437; }

extern "C" UINT WINAPI GetACP(void) { return locale_is_utf8() ? CP_UTF8 : 1252; }

extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar)
{
    UINT cp = resolve_code_page(CodePage);
    // A length of -1 means zero-terminated, while 0 and other negative lengths are errors. A NULL
    // destination is accepted only together with a size of 0, the request for the needed length.
    if (!lpMultiByteStr || !cbMultiByte || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar && !lpWideCharStr) || !cp) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    DWORD allowed = cp == CP_UTF8 ? MB_ERR_INVALID_CHARS
                                  : MB_PRECOMPOSED | MB_COMPOSITE | MB_USEGLYPHCHARS | MB_ERR_INVALID_CHARS;
    if (dwFlags & ~allowed) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    // With -1 the terminator is part of the input, so it is converted and counted too. With an
    // explicit length none is added to the output.
    size_t n = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : (size_t)cbMultiByte;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(lpMultiByteStr);

    if (cp == CP_UTF8) {
        size_t bad = 0;
        // The counting pass finds both invalid bytes and the needed size before anything is
        // written, so a failed call leaves the destination untouched. Without the flag, invalid
        // bytes come out as escapes, not as U+FFFD.
        size_t need = decode_utf8(src, n, NULL, &bad);
        if (bad && (dwFlags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
        if (!cchWideChar)
            return (int)need;
        if (need > (size_t)cchWideChar) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return 0;
        }
        return (int)decode_utf8(src, n, lpWideCharStr, NULL);
    }

    // Only 20127 can fail here, on bytes of 0x80 and above, since the other pages map every byte.
    // The check comes before the size query so that a query reports the same error as the
    // conversion.
    for (size_t i = 0; i < n; i++)
        if (sbcs_to_unicode(cp, src[i]) < 0 && (dwFlags & MB_ERR_INVALID_CHARS)) {
            SetLastError(ERROR_NO_UNICODE_TRANSLATION);
            return 0;
        }
    if (!cchWideChar)
        return (int)n;
    if (n > (size_t)cchWideChar) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < n; i++) {
        int u = sbcs_to_unicode(cp, src[i]);
        lpWideCharStr[i] = u < 0 ? 0xfffd : (WCHAR)u;
    }
    return (int)n;
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar)
{
    // Stays 0 on every failure; all exits go through done so that each call is traced with its
    // result.
    int ret = 0;
    UINT cp = resolve_code_page(CodePage);
    if (!lpWideCharStr || !cchWideChar || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte && !lpMultiByteStr) ||
        !cp || (cp == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        goto done;
    }
    {
        // The enclosing block ends before done because C++ does not let a goto jump into the scope
        // of initialised variables.
        DWORD allowed = cp == CP_UTF8 ? WC_ERR_INVALID_CHARS
                                      : WC_DISCARDNS | WC_SEPCHARS | WC_DEFAULTCHAR | WC_COMPOSITECHECK |
                                            WC_NO_BEST_FIT_CHARS | WC_ERR_INVALID_CHARS;
        if (dwFlags & ~allowed) {
            SetLastError(ERROR_INVALID_FLAGS);
            goto done;
        }
        size_t n = cchWideChar == -1 ? wide_length(lpWideCharStr) + 1 : (size_t)cchWideChar;

        if (cp == CP_UTF8) {
            size_t lone = 0;
            // Lone surrogates become U+FFFD here, unlike in utf16_to_utf8. Escapes are not counted
            // as lone, so they return to their raw byte even under WC_ERR_INVALID_CHARS.
            size_t need = encode_utf8(lpWideCharStr, n, NULL, lone_mode::replace, &lone);
            if (lone && (dwFlags & WC_ERR_INVALID_CHARS)) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                goto done;
            }
            if (!cbMultiByte)
                ret = (int)need;
            else if (need > (size_t)cbMultiByte)
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
            else
                ret = (int)encode_utf8(lpWideCharStr, n, lpMultiByteStr, lone_mode::replace, NULL);
            goto done;
        }

        /* 8-bit code pages: one byte per character; a surrogate pair is one character. */
        char fallback = lpDefaultChar ? *lpDefaultChar : '?';
        BOOL used_default = FALSE;
        size_t o = 0;
        for (size_t i = 0; i < n; i++) {
            WCHAR c = lpWideCharStr[i];
            int b = sbcs_from_unicode(cp, c);
            if (b < 0) {
                // Skipping the low half makes a pair yield one default character: U+1F600 becomes
                // a single "?", not two.
                if (c >= 0xd800 && c <= 0xdbff && i + 1 < n && lpWideCharStr[i + 1] >= 0xdc00 &&
                    lpWideCharStr[i + 1] <= 0xdfff)
                    i++;
                if (dwFlags & WC_ERR_INVALID_CHARS) {
                    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                    goto done;
                }
                used_default = TRUE;
                b = (unsigned char)fallback;
            }
            // With a size of 0 the loop only counts. Otherwise the room is checked byte by byte,
            // so when the buffer is too small the bytes that did fit have already been written,
            // unlike in the UTF-8 branch.
            if (cbMultiByte) {
                if (o == (size_t)cbMultiByte) {
                    SetLastError(ERROR_INSUFFICIENT_BUFFER);
                    goto done;
                }
                lpMultiByteStr[o] = (char)b;
            }
            o++;
        }
        // Stored only when the conversion or size query succeeds; the error exits above leave the
        // caller's variable as it was.
        if (lpUsedDefaultChar)
            *lpUsedDefaultChar = used_default;
        ret = (int)o;
    }
done:
    RELAY("(%u, %#x, %s, %d, %p, %d, %p, %p) -> %d\n", CodePage, (unsigned)dwFlags,
          lpWideCharStr ? kivo_dbgstr_wn(lpWideCharStr, cchWideChar) : "(null)", cchWideChar, lpMultiByteStr,
          cbMultiByte, lpDefaultChar, lpUsedDefaultChar, ret);
    return ret;
}
