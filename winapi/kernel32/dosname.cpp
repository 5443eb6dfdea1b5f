/* One name component, Unix bytes <-> its DOS form: UTF-8 decoded (a byte
 * that is no UTF-8 becomes U+DC80 + the byte), each of "*:<>?|\\ becomes
 * U+F000 + the character, and a real character of U+F000..U+F0FF becomes the
 * escapes of its three bytes: one DOS form for every byte string, and back. */
#include "internal/dosname.h"

#include "base/text.h"

namespace kivo {

void append_dos_component(std::u16string &dos, std::string_view unix_name)
{
    size_t at = dos.size(), n = unix_name.size();
    dos.resize(at + n); /* never more units than bytes */
    char16_t *out = &dos[at];
    for (size_t i = 0; i < n; i++) { /* ASCII: a unit a byte */
        unsigned char c = (unsigned char)unix_name[i];
        if (c >= 0x80) {
            dos.resize(at + dos_units(unix_name.data(), n, out));
            return;
        }
        out[i] = is_dos_forbidden(c) ? char16_t(0xF000 + c) : char16_t(c);
    }
}

/* UTF-8 decoding gives every byte string units of its own but for the
 * escape block, whose characters then stand beside the escapes of "*:<>?|\:
 * those take their bytes' escapes instead. Each came from three bytes, so the
 * longer form still fits in n units: written from the end, over the text. */
size_t dos_units(const char *s, size_t n, char16_t *dst)
{
    size_t m = utf8_to_utf16(s, n, dst), in_block = 0;
    for (size_t i = 0; i < m; i++)
        in_block += is_escape_block(dst[i]);
    if (in_block) {
        size_t w = m + 2 * in_block;
        for (size_t r = m; r-- > 0;) {
            char16_t c = dst[r];
            if (!is_escape_block(c)) {
                dst[--w] = c;
                continue;
            }
            dst[--w] = char16_t(0xDC80 | (c & 0x3F));        /* 10xxxxxx */
            dst[--w] = char16_t(0xDC80 | ((c >> 6) & 0x3F)); /* 100000xx */
            dst[--w] = char16_t(0xDCEF);                     /* 1110 1111 */
        }
        m += 2 * in_block;
    }
    for (size_t i = 0; i < m; i++)
        if (dst[i] < 0x80 && is_dos_forbidden(dst[i]))
            dst[i] = char16_t(0xF000 + dst[i]);
    return m;
}

/* The inverse on the DOS forms dos_units gives, and only on them: the bytes
 * are checked by mapping them back. */
bool unix_component(std::u16string_view dos, std::string &bytes)
{
    std::u16string units(dos);
    for (auto &c : units)
        if (is_escape_block(c)) {
            if (!is_forbidden_escape(c))
                return false;
            c = char16_t(c - 0xF000);
        }
    std::string unix = utf16_to_utf8(units);
    std::u16string back(unix.size(), u'\0');
    back.resize(dos_units(unix.data(), unix.size(), back.data()));
    if (back != dos)
        return false;
    bytes += unix;
    return true;
}

std::u16string dos_component(std::string_view unix_name)
{
    std::u16string s;
    append_dos_component(s, unix_name);
    return s;
}

} // namespace kivo
