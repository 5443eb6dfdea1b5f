/* kivo_dbgstr_wn: never more than 299 characters, and exactly the rendering
 * that the escape table gives, cut as it says.
 *
 * Input: a mode byte (odd: a count n taken from the next two bytes, else -1),
 * then the string as UTF-16 units, two bytes each, little-endian. */
#include <string.h>

#include "fuzz_input.h"
#include "kivo/debug.h"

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
    return 0;
}
