/* UTF-8 <-> UTF-16 for Unix names and text. Bytes that are not valid UTF-8 map
 * to U+DC80..U+DCFF and back, so every Unix name survives a round trip. */
#ifndef KIVO_BASE_TEXT_H
#define KIVO_BASE_TEXT_H

#include <string>
#include <string_view>

#include "base/fold_table.h"

namespace kivo {

std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

/* The same into a caller's buffer, without allocating: dst needs room for n
 * units (UTF-8 -> UTF-16) or 3 * n bytes (UTF-16 -> UTF-8). Returns the count
 * written. No terminator is added. Lone surrogates other than the U+DC80..U+DCFF
 * escapes become their 3-byte generalised UTF-8 form, so nothing is dropped. */
size_t utf8_to_utf16(const char *s, size_t n, char16_t *dst);
size_t utf16_to_utf8(const char16_t *s, size_t n, char *dst);

/* What the code-page conversions need besides, dst NULL only counting: the
 * number of bytes that were escaped in *invalid; and a conversion to UTF-8
 * that writes a lone surrogate other than the escapes as U+FFFD, with their
 * number in *lone. */
size_t utf8_to_utf16_counting_invalid(const char *s, size_t n, char16_t *dst, size_t *invalid);
size_t utf16_to_utf8_replacing_lone(const char16_t *s, size_t n, char *dst, size_t *lone);

/* One character at a time: decodes the character at s (n >= 1 bytes available)
 * into out (1 or 2 units, stored in *units) and returns the bytes it took; an
 * invalid byte takes 1 and gives its escape. */
size_t utf8_decode_char(const char *s, size_t n, char16_t out[2], size_t *units);
/* Encodes the character at s (n >= 1 units available) into out (1 to 4 bytes,
 * stored in *bytes) and returns the units it took (2 for a surrogate pair). */
size_t utf16_encode_char(const char16_t *s, size_t n, char out[4], size_t *bytes);

/* Simple case folding used for case-insensitive names and CompareStringW:
 * Unicode's, one UTF-16 unit to one (base/fold_table.h); ASCII, the usual
 * case, without a look at the table. Inline: a call would cost more than
 * the look. */
inline char16_t fold_case(char16_t c)
{
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? char16_t(c + 0x20) : c;
    return char16_t(c + fold_table::delta[fold_table::page_of[c >> 8]][c & 0xFF]);
}

/* Whether fold_case gives the ASCII unit u for a unit above ASCII: s (from
 * U+017F, the long s) and k (from U+212A, the Kelvin sign). An ASCII text
 * without them matches only ASCII names. */
constexpr bool folded_from_above_ascii(char16_t u) { return u == 's' || u == 'k'; }
bool equal_ignore_case(std::u16string_view a, std::u16string_view b);

} // namespace kivo

#endif
