/* What a failed terminal's error output comes down to in the line that says
 * it failed: its last line that holds more than blanks, without what would
 * move the cursor or colour the line. */
#include <gtest/gtest.h>

#include <string>

#include "internal/console_route.h"

namespace {

TEST(LastLineOfATerminal, IsItsLastWordsWithoutControls)
{
    const std::string long_line(300, 'x');
    const std::string accents = std::string(199, 'a') + "\xc3\xa9" + "tail";
    const struct {
        std::string output, line;
    } cases[] = {
        {"", ""},
        {"\n\n \t\n", ""},
        {"one line", "one line"},
        {"first\nlast\n", "last"},
        {"first\nlast\n\n  \n", "last"},
        {"Error: cannot open display\r\n", "Error: cannot open display"},
        {"\x1b[31mError:\x1b[0m no GL context", "Error: no GL context"},
        {"\x1b[2K\x1b[1;31mfailed\x1b[m\n", "failed"},
        {"  indented\tand tabbed  \n", "indented and tabbed"},
        {"bell\x07 and delete\x7f gone", "bell and delete gone"},
        {"progress 10%\rprogress 99%\rdone\n", "done"},
        {"warning\n\x1b[0m\n", "warning"},
        {long_line, std::string(200, 'x') + "..."},
        /* cut before the two bytes of the accent, not between them */
        {accents, std::string(199, 'a') + "..."},
        {"\xc3\xa9t\xc3\xa9 fini\n", "\xc3\xa9t\xc3\xa9 fini"},
    };
    for (auto &c : cases)
        EXPECT_EQ(kivo::last_line_of(c.output), c.line) << "[" << c.output << "]";
}

} // namespace
