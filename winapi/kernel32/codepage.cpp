/* The code pages: MultiByteToWideChar / WideCharToMultiByte for 65001, 437,
 * 1252, 28591 and 20127, and GetACP / GetOEMCP from the locale's variables.
 * UTF-8 goes through the layer's own conversion (internal/text.h), so the
 * escapes of invalid bytes go back to their byte here too. */
#include <stdlib.h>
#include <string.h>

#include "base/text.h"
#include "internal/relay.h"

// Converts strings between bytes in a code page and UTF-16 units, and picks the default code pages
// from the environment. Both conversions turn the caller's code page into a concrete one, check
// arguments and then flags, and split into a UTF-8 path and an 8-bit path. The 8-bit path goes
// through a pair of lookups, one per direction, that answer -1 where the page has no mapping; the
// caller then substitutes or fails. Failure is a return of 0 with the last error set, and an
// output size of 0 asks for the length needed. No state is kept between calls.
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
    // ASCII is the same in each of these pages, so the tables start at 0x80 and are indexed by b -
    // 0x80: in 437, byte 0x82 reads entry 2, 0x00e9.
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
    // The NUL takes this way too, so a terminator counted in the input comes out as a terminator.
    if (c < 0x80)
        return c;
    switch (cp) {
    case 437:
        // Searches the decoding table backwards, so both directions share one table: 0x00e9 is
        // found at k = 2 and gives 0x82. The cost is up to 128 comparisons for a character outside
        // ASCII.
        for (int k = 0; k < 128; k++)
            if (cp437_high[k] == c)
                return 0x80 + k;
        return -1;
    case 1252:
        // The Latin-1 part is its own byte and needs no search. What is left can match just the 32
        // entries below: 0x20ac gives 0x80, while 0x0080 is in neither part and gives -1.
        if (c >= 0xa0 && c <= 0xff)
            return c;
        for (int k = 0; k < 32; k++)
            if (cp1252_c1[k] == c)
                return 0x80 + k;
        return -1;
    case CP_LATIN1: return c <= 0xff ? c : -1;
    default: return -1;
    }
}

// Whether the locale variables name UTF-8. They are read from the environment at each call, so a
// later change shows in the next GetACP.
bool locale_is_utf8()
{
    // In order of precedence: the first one set and not empty decides alone. LC_ALL=C with
    // LANG=en_US.UTF-8 is therefore not UTF-8.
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
    // Looks for "utf8" or "utf-8" in either case at any position. The tests stop at the first
    // mismatch, and a NUL matches none of them, so nothing past the terminator is read even when
    // the value ends in "ut".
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
    // 0 can mean "not supported" because CP_ACP, itself 0, is replaced by a real page here.
    // CP_MACCP falls to the default and is refused by the callers.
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

// Units before the terminator; the caller adds one to convert the terminator as well.
size_t wide_length(const WCHAR *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

} // namespace

extern "C" UINT WINAPI GetOEMCP(void) { return locale_is_utf8() ? CP_UTF8 : 437; }

extern "C" UINT WINAPI GetACP(void) { return locale_is_utf8() ? CP_UTF8 : 1252; }

// Measures and validates the whole input before writing, so a call that fails leaves the output
// untouched. Returns the number of units, including the terminator when the input length is -1.
extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                                          LPWSTR lpWideCharStr, int cchWideChar)
{
    UINT cp = resolve_code_page(CodePage);
    // -1 is the one negative length accepted, and a length of 0 is an error, not an empty result.
    // A null output is accepted only with a size of 0.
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
    // "abc" with -1 gives n = 4. With an explicit length no terminator is added to the output.
    size_t n = cbMultiByte == -1 ? strlen(lpMultiByteStr) + 1 : (size_t)cbMultiByte;
    const unsigned char *src = reinterpret_cast<const unsigned char *>(lpMultiByteStr);

    // An 8-bit page gives one unit a byte, so n is already the answer there and the loop just
    // looks for the first byte without a mapping.
    size_t need = n, bad = 0;
    if (cp == CP_UTF8)
        need = kivo::utf8_to_utf16_counting_invalid(lpMultiByteStr, n, NULL, &bad);
    else
        for (size_t i = 0; i < n && !bad; i++)
            bad = sbcs_to_unicode(cp, src[i]) < 0;
    // Comes before the length query, so asking for the size of invalid input with this flag fails
    // as well.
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
    if (cp == CP_UTF8)
        return (int)kivo::utf8_to_utf16_counting_invalid(lpMultiByteStr, n, lpWideCharStr, NULL);
    for (size_t i = 0; i < n; i++) {
        int u = sbcs_to_unicode(cp, src[i]);
        // Reached with u < 0 just for bytes from 0x80 up in CP_ASCII; the other 8-bit pages map
        // all 256 bytes.
        lpWideCharStr[i] = u < 0 ? 0xfffd : (WCHAR)u;
    }
    return (int)n;
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                                          LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                                          LPBOOL lpUsedDefaultChar)
{
    // Stays 0 until a path succeeds; the failures jump to done so that they are traced too.
    int ret = 0;
    UINT cp = resolve_code_page(CodePage);
    // UTF-8 takes neither a default character nor the flag that reports its use; passing either
    // pointer is an error.
    if (!lpWideCharStr || !cchWideChar || cchWideChar < -1 || cbMultiByte < 0 || (cbMultiByte && !lpMultiByteStr) ||
        !cp || (cp == CP_UTF8 && (lpDefaultChar || lpUsedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        goto done;
    }
    {
        // These locals live in a block of their own because C++ does not let a goto jump past an
        // initialisation into its scope.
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
            size_t need = kivo::utf16_to_utf8_replacing_lone(lpWideCharStr, n, NULL, &lone);
            if (lone && (dwFlags & WC_ERR_INVALID_CHARS)) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                goto done;
            }
            if (!cbMultiByte)
                ret = (int)need;
            else if (need > (size_t)cbMultiByte)
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
            else
                ret = (int)kivo::utf16_to_utf8_replacing_lone(lpWideCharStr, n, lpMultiByteStr, NULL);
            goto done;
        }

        /* 8-bit code pages: one byte per character; a surrogate pair is one character. */
        char fallback = lpDefaultChar ? *lpDefaultChar : '?';
        BOOL used_default = FALSE;
        // Counts bytes in a length query as well as in a real conversion, as this path measures
        // and writes in the same loop.
        size_t o = 0;
        for (size_t i = 0; i < n; i++) {
            WCHAR c = lpWideCharStr[i];
            int b = sbcs_from_unicode(cp, c);
            if (b < 0) {
                // Steps over the low half so that the pair costs one substitute: 0xd83d 0xde00
                // gives a single '?'. A lone surrogate also gives one.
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
            if (cbMultiByte) {
                // Checked before each store, so a buffer of 2 given three characters holds the
                // first two when the call fails.
                if (o == (size_t)cbMultiByte) {
                    SetLastError(ERROR_INSUFFICIENT_BUFFER);
                    goto done;
                }
                lpMultiByteStr[o] = (char)b;
            }
            o++;
        }
        // Written on success alone, length queries included; a failed call leaves the caller's
        // variable as it was.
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
