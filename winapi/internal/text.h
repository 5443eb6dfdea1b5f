/* UTF-8 <-> UTF-16 for Unix names and text. Bytes that are not valid UTF-8 map
 * to U+DC80..U+DCFF and back, so every Unix name survives a round trip. */
#ifndef KIVO_INTERNAL_TEXT_H
#define KIVO_INTERNAL_TEXT_H

#include <string>
#include <string_view>

namespace kivo {

std::u16string utf8_to_utf16(std::string_view s);
std::string utf16_to_utf8(std::u16string_view s);

/* Simple case folding used for case-insensitive names and CompareStringW. */
char16_t fold_case(char16_t c);
bool equal_ignore_case(std::u16string_view a, std::u16string_view b);

} // namespace kivo

#endif
