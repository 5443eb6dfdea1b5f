/* The help text of start as start.rc has it (string 101, from the table that
 * rcgen makes of it and that the test programs link): the one copy that the
 * tests compare with. It is plain ASCII, so these are also its bytes in UTF-8
 * and in the OEM code page. */
#ifndef START_TESTS_TABLES_HELP_TEXT_H
#define START_TESTS_TABLES_HELP_TEXT_H

#include <string>

#include "internal/resources.h"

namespace tables {

inline const std::string &help_text()
{
    static const std::string text = [] {
        std::string s;
        for (unsigned k = 0; k < __kivo_string_count; k++)
            if (__kivo_string_table[k].id == 101)
                for (unsigned i = 0; i < __kivo_string_table[k].length; i++)
                    s += (char)__kivo_string_table[k].text[i];
        return s;
    }();
    return text;
}

} // namespace tables

#endif
