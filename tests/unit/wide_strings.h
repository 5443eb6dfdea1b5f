/* The layer's two text forms, as the tests spell them: u8 to compare and print
 * UTF-16 text as UTF-8, u16 to build UTF-16 text from UTF-8 bytes. */
#ifndef START_TESTS_UNIT_WIDE_STRINGS_H
#define START_TESTS_UNIT_WIDE_STRINGS_H

#include <string>
#include <string_view>

#include "base/text.h"

inline std::string u8(std::u16string_view s) { return kivo::utf16_to_utf8(s); }
inline std::u16string u16(std::string_view s) { return kivo::utf8_to_utf16(s); }

#endif
