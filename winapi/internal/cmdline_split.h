/* The C runtime's splitting of a command line into arguments (cmdline_split.cpp). */
#ifndef KIVO_INTERNAL_CMDLINE_SPLIT_H
#define KIVO_INTERNAL_CMDLINE_SPLIT_H

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

/* The arguments of a command line, argv[0] rule included. */
std::vector<std::u16string> split_command_line(std::u16string_view cmdline);

/* The same as UTF-8: each argument ended by a NUL, one after the other in
 * text (made here, in one piece), args pointing at each; returns how many
 * there are (at least 1: argv[0], perhaps empty). */
size_t split_command_line_utf8(std::u16string_view cmdline, std::unique_ptr<char[]> &text, std::vector<char *> &args);

} // namespace kivo

#endif
