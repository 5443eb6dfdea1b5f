/* kivo_dbgstr_wn: never more than 299 characters, and exactly the rendering
 * that the escape table gives, cut as it says. The launcher's hint_str: at
 * most 304 bytes, nothing a terminal acts on, UTF-8 only under a UTF-8
 * locale, and read back it gives the string, or a prefix of it before "...".
 *
 * Input: a mode byte (odd: a count n taken from the next two bytes, else -1),
 * then the string as UTF-16 units, two bytes each, little-endian. */
#include <stdlib.h>
#include <string.h>

#include "fuzz_input.h"
#include "kivo/debug.h"
#include "messages.h"

namespace {

std::string model(const char16_t *s, int n)
{
    static const char hex[] = "0123456789abcdef";
    if (n == -1)
        for (n = 0; s[n]; n++)
            ;
    std::string out = "L\"";
    int i = 0;
    for (; i < n && out.size() <= 290; i++) {
        char16_t c = s[i];
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c >= 0x20 && c <= 0x7e) {
                out += (char)c;
            } else {
                out += '\\';
                for (int shift = 12; shift >= 0; shift -= 4)
                    out += hex[(c >> shift) & 15];
            }
        }
    }
    out += '"';
    if (n - i >= 2)
        out += "...";
    return out;
}

int hex_digit(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* hint_str's text read back: the UTF-16 units it stands for; false where it
 * is no rendering, holds a byte a terminal acts on, or (ascii) a byte that
 * is not ASCII. *cut: it ends in "...". */
bool read_back(const std::string &text, bool ascii, std::u16string &units, bool &cut)
{
    size_t k = 2;
    if (text.compare(0, 2, "L\"") != 0)
        return false;
    while (k < text.size() && text[k] != '"') {
        unsigned char c = (unsigned char)text[k];
        if (c < 0x20 || c == 0x7f || (ascii && c >= 0x80))
            return false;
        if (c == '\\') {
            char e = k + 1 < text.size() ? text[k + 1] : 0;
            char16_t named = e == 'n' ? u'\n' : e == 'r' ? u'\r' : e == 't' ? u'\t' : e == '"' || e == '\\' ? e : 0;
            if (named) {
                units += named;
                k += 2;
            } else if (e == 'x' && k + 3 < text.size() && hex_digit(text[k + 2]) >= 8 && hex_digit(text[k + 3]) >= 0) {
                units += (char16_t)(0xdc00 + hex_digit(text[k + 2]) * 16 + hex_digit(text[k + 3]));
                k += 4;
            } else {
                unsigned u = 0;
                for (int d = 1; d <= 4; d++) {
                    int h = k + d < text.size() ? hex_digit(text[k + d]) : -1;
                    if (h < 0)
                        return false;
                    u = u * 16 + (unsigned)h;
                }
                units += (char16_t)u;
                k += 5;
            }
            continue;
        }
        /* a character as it is: one UTF-8 sequence */
        size_t n = c < 0x80 ? 1 : c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
        if (!n || k + n > text.size())
            return false;
        unsigned cp = n == 1 ? c : c & (0x7f >> n);
        for (size_t m = 1; m < n; m++) {
            unsigned char t = (unsigned char)text[k + m];
            if ((t & 0xc0) != 0x80)
                return false;
            cp = cp << 6 | (t & 0x3f);
        }
        /* C1, the surrogates, the bidirectional controls, the separators, the byte order mark */
        if ((cp >= 0x80 && cp < 0xa0) || (cp >= 0xd800 && cp < 0xe000) || cp == 0x200e || cp == 0x200f ||
            (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0xfeff || cp > 0x10ffff)
            return false;
        if (cp >= 0x10000) {
            units += (char16_t)(0xd800 + ((cp - 0x10000) >> 10));
            units += (char16_t)(0xdc00 + ((cp - 0x10000) & 0x3ff));
        } else {
            units += (char16_t)cp;
        }
        k += n;
    }
    if (k >= text.size())
        return false;
    std::string rest = text.substr(k + 1);
    cut = rest == "...";
    return rest.empty() || cut;
}

void check_hint_str(const std::u16string &s)
{
    std::u16string whole = s.substr(0, s.find(u'\0'));
    for (const char *locale : {"C.UTF-8", "C"}) {
        setenv("LC_ALL", locale, 1);
        std::string got = hint_str(whole.c_str());
        std::u16string units;
        bool cut = false;
        FUZZ_CHECK(got.size() <= 304, fuzz::show(whole) + ": " + std::to_string(got.size()) + " bytes");
        FUZZ_CHECK(read_back(got, locale[1] != '.', units, cut), fuzz::show(whole) + " gives " + got);
        FUZZ_CHECK(cut ? units.size() < whole.size() && whole.compare(0, units.size(), units) == 0 : units == whole,
                   fuzz::show(whole) + " gives " + got + ", read back " + fuzz::show(units));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!size)
        return 0;
    bool counted = data[0] & 1;
    size_t at = 1;
    unsigned count = 0;
    if (counted && size >= 3) {
        count = data[1] | data[2] << 8;
        at = 3;
    }
    std::u16string s;
    for (; at + 1 < size; at += 2)
        s += (char16_t)(data[at] | data[at + 1] << 8);
    int n = counted ? (int)(count % (s.size() + 1)) : -1;

    const char *got = kivo_dbgstr_wn(s.c_str(), n);
    FUZZ_CHECK(got, "no allocation failure here");
    FUZZ_CHECK(strlen(got) <= 299, std::to_string(strlen(got)));
    std::string want = model(s.c_str(), n);
    FUZZ_CHECK(want == got, fuzz::show(s) + " (n " + std::to_string(n) + ") gives " + got + ", the table gives " + want);
    check_hint_str(s);
    return 0;
}
