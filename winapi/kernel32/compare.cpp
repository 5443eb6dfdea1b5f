/* CompareStringW: an ordinal comparison of UTF-16 units, after simple case
 * folding for NORM_IGNORECASE and without punctuation for NORM_IGNORESYMBOLS. */
#include "base/text.h"
#include "internal/relay.h"

// Orders two UTF-16 strings by the value of their units. The entry point checks pointers and
// flags, then picks one of two loops: a single pass for two terminated strings, or a counted one
// when a length is given or symbols are skipped. Both fold case the same way, so the choice does
// not change the result. The locale is traced and has no other effect.
KIVO_DEFAULT_DEBUG_CHANNEL(nls);

#define NORM_IGNORENONSPACE 0x00000002
#define NORM_IGNORESYMBOLS 0x00000004
#define SORT_DIGITSASNUMBERS 0x00000008
#define LINGUISTIC_IGNORECASE 0x00000010
#define LINGUISTIC_IGNOREDIACRITIC 0x00000020
#define SORT_STRINGSORT 0x00001000
#define NORM_IGNOREKANATYPE 0x00010000
#define NORM_IGNOREWIDTH 0x00020000
#define NORM_LINGUISTIC_CASING 0x08000000

namespace {

// Flags outside this set are refused. Of those inside, the two case flags and NORM_IGNORESYMBOLS
// alter the result.
const DWORD known_flags = NORM_IGNORECASE | NORM_IGNORENONSPACE | NORM_IGNORESYMBOLS | SORT_DIGITSASNUMBERS |
                          LINGUISTIC_IGNORECASE | LINGUISTIC_IGNOREDIACRITIC | SORT_STRINGSORT |
                          NORM_IGNOREKANATYPE | NORM_IGNOREWIDTH | NORM_LINGUISTIC_CASING;

bool is_symbol(WCHAR c)
{
    // The ASCII punctuation and the space, in the four gaps around digits and letters; control
    // characters and anything from 0x7f up still count.
    return (c >= 0x20 && c < 0x30) || (c >= 0x3a && c < 0x41) || (c >= 0x5b && c < 0x61) || (c >= 0x7b && c < 0x7f);
}

__attribute__((noinline)) int compare(DWORD flags, LPCWSTR a, size_t na, LPCWSTR b, size_t nb)
{
    bool fold = flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE);
    bool skip = flags & NORM_IGNORESYMBOLS;
    size_t i = 0, j = 0;
    for (;;) {
        if (skip) {
            while (i < na && is_symbol(a[i]))
                i++;
            while (j < nb && is_symbol(b[j]))
                j++;
        }
        if (i == na || j == nb)
            break;
        WCHAR ca = a[i++], cb = b[j++];
        if (fold) {
            ca = kivo::fold_case(ca);
            cb = kivo::fold_case(cb);
        }
        if (ca != cb)
            return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
    if (i == na && j == nb)
        return CSTR_EQUAL;
    return i == na ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
}

/* Two terminated strings without symbols to skip, in one pass: the
 * terminator is below every unit, so the shorter of two that agree so far is
 * the lesser, as with counted lengths. */
int compare_terminated(bool fold, LPCWSTR a, LPCWSTR b)
{
    for (;; a++, b++) {
        WCHAR ca = *a, cb = *b;
        if (ca == cb) { /* folded alike too: only units that differ are folded */
            if (!ca)
                return CSTR_EQUAL;
            continue;
        }
        if (fold && (ca = kivo::fold_case(ca)) == (cb = kivo::fold_case(cb)))
            continue;
        return ca < cb ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
    }
}

size_t length(LPCWSTR s, int count)
{
    // Any negative count, not just -1, means a terminated string. A count of 0 is a valid empty
    // string.
    if (count >= 0)
        return (size_t)count;
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

/* The comparison CompareStringW makes, and its last error. */
int compare_strings(DWORD flags, LPCWSTR a, int na, LPCWSTR b, int nb)
{
    /* Two terminated strings, nothing to skip: the usual call, first. */
    if (a && b && (na & nb) < 0 && !(flags & (~known_flags | NORM_IGNORESYMBOLS)))
        return compare_terminated(flags & (NORM_IGNORECASE | LINGUISTIC_IGNORECASE), a, b);
    if (!a || !b)
        SetLastError(ERROR_INVALID_PARAMETER);
    else if (flags & ~known_flags)
        SetLastError(ERROR_INVALID_FLAGS);
    else
        return compare(flags, a, length(a, na), b, length(b, nb));
    return 0;
}

/* The comparison with its trace, out of the way of the untraced ones (the option loop makes dozens a
 * start), under the call's name. */
__attribute__((noinline, cold)) int traced_compare(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1,
                                                   LPCWSTR lpString2, int cchCount2)
{
    int ret = compare_strings(dwCmpFlags, lpString1, cchCount1, lpString2, cchCount2);
    if (!kivo_dbg_class_on(__KIVO_DBCL_TRACE, __kivo_dbch___default))
        return ret; /* the channel's first call: its class settled, off */
    kivo_dbg_log(__KIVO_DBCL_TRACE, __kivo_dbch___default, "CompareStringW", "(%#x, %#x, %s, %d, %s, %d) -> %d\n",
                 (unsigned)Locale, (unsigned)dwCmpFlags, kivo_dbgstr_wn(lpString1, cchCount1 < 0 ? -1 : cchCount1),
                 cchCount1, kivo_dbgstr_wn(lpString2, cchCount2 < 0 ? -1 : cchCount2), cchCount2, ret);
    return ret;
}

} // namespace

extern "C" int WINAPI CompareStringW(LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1,
                                     LPCWSTR lpString2, int cchCount2)
{
    /* trace off, settled: nothing more than the comparison (a channel not yet settled has every bit) */
    if (!(__kivo_dbch___default->flags & (1 << __KIVO_DBCL_TRACE)))
        return compare_strings(dwCmpFlags, lpString1, cchCount1, lpString2, cchCount2);
    return traced_compare(Locale, dwCmpFlags, lpString1, cchCount1, lpString2, cchCount2);
}
