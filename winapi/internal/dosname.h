/* One name component, Unix bytes <-> its DOS form (dosname.cpp). Characters
 * a DOS name cannot hold ("*:<>?|\\) map to U+F000 + the character; a real
 * character of U+F000..U+F0FF travels as the escapes of its bytes, so every
 * Unix name has one DOS form and back. */
#ifndef KIVO_INTERNAL_DOSNAME_H
#define KIVO_INTERNAL_DOSNAME_H

#include <stddef.h>

#include <string>
#include <string_view>

namespace kivo {

/* The characters a DOS name cannot hold. */
constexpr bool is_dos_forbidden(unsigned c)
{
    return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|' || c == '\\';
}

/* U+F000 + one of them: how that character of a Unix name shows in DOS form. */
constexpr bool is_forbidden_escape(char16_t u) { return u >= 0xF000 && u < 0xF080 && is_dos_forbidden(u - 0xF000u); }

/* The block of those escapes: a real character of it in a Unix name shows as
 * the escapes of its three bytes (U+DC80 + byte, as bytes that are no UTF-8 do). */
constexpr bool is_escape_block(char16_t u) { return u >= 0xF000 && u <= 0xF0FF; }

/* The DOS form of a Unix name component of n bytes, into dst (room for n
 * units); returns the units written. One-to-one on every byte string. */
size_t dos_units(const char *s, size_t n, char16_t *dst);

/* The Unix name component whose DOS form is dos, appended to bytes; false
 * (bytes untouched) when dos is the DOS form of no Unix name: a unit of the
 * escape block that is none of the escapes, a lone surrogate, escapes whose
 * bytes spell a character. */
bool unix_component(std::u16string_view dos, std::string &bytes);

/* The DOS form of a Unix name component, appended to dos. */
void append_dos_component(std::u16string &dos, std::string_view unix_name);

/* A Unix file name component in DOS form (dos_units). */
std::u16string dos_component(std::string_view unix_name);

} // namespace kivo

#endif
