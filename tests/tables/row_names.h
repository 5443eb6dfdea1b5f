/* Names for the rows of parameterised tables, as ctest lists them: the row's
 * number, then a few words of what it tests, in the letters and digits a test
 * name may hold (the rest become one underscore each run). */
#ifndef START_TESTS_ROW_NAMES_H
#define START_TESTS_ROW_NAMES_H

#include <stddef.h>

#include <string>
#include <string_view>

inline std::string row_name(size_t index, std::string_view words, size_t most = 40)
{
    std::string name = std::to_string(index);
    bool gap = true;
    for (unsigned char c : words) {
        if (name.size() >= most)
            break;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain) {
            if (gap)
                name += '_';
            name += (char)c;
            gap = false;
        } else
            gap = true;
    }
    if (name.find('_') == std::string::npos)
        name += words.find_first_not_of(" ") == std::string_view::npos ? "_empty" : "_other"; /* not a bare number */
    return name;
}

/* Units above ASCII are spelt as their code (u00e9), so that such rows differ by name too. */
inline std::string row_name(size_t index, std::u16string_view words, size_t most = 40)
{
    static const char hex[] = "0123456789abcdef";
    std::string ascii;
    for (char16_t c : words)
        if (c < 0x80)
            ascii += (char)c;
        else
            ascii.append(" u").append(1, hex[c >> 12]).append(1, hex[(c >> 8) & 15]).append(1, hex[(c >> 4) & 15])
                .append(1, hex[c & 15]).append(" ");
    return row_name(index, ascii, most);
}

#endif
