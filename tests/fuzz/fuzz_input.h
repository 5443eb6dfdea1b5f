/* Turning fuzz input into what the targets take. */
#ifndef START_FUZZ_INPUT_H
#define START_FUZZ_INPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace fuzz {

/* Pieces between 0x00 bytes, each read as UTF-8 (invalid bytes become their
 * U+DC80.. escapes); at most max_args of them. */
inline std::vector<std::u16string> split_args(const uint8_t *data, size_t size, size_t max_args = 256)
{
    std::vector<std::u16string> args;
    if (!size)
        return args;
    size_t start = 0;
    for (size_t i = 0; i <= size && args.size() < max_args; i++) {
        if (i == size || data[i] == 0) {
            args.push_back(kivo::utf8_to_utf16(std::string_view(reinterpret_cast<const char *>(data) + start, i - start)));
            start = i + 1;
        }
    }
    return args;
}

/* Printable form of UTF-16 text for a failure report. */
inline std::string show(std::u16string_view s)
{
    std::string out;
    char buf[8];
    for (char16_t c : s) {
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            snprintf(buf, sizeof(buf), "\\u%04x", (unsigned)c);
            out += buf;
        }
    }
    return out;
}

[[noreturn]] inline void fail(const std::string &what)
{
    fprintf(stderr, "property violated: %s\n", what.c_str());
    abort();
}

#define FUZZ_CHECK(cond, what)                                                      \
    do {                                                                            \
        if (!(cond))                                                                \
            ::fuzz::fail(std::string(#cond) + ": " + (what));                       \
    } while (0)

} // namespace fuzz

#endif
