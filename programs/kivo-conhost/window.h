/* The host's side of the terminal window: its caption and show state, asked
 * for by escape sequences, and the variables that describe it. */
#ifndef KIVO_CONHOST_WINDOW_H
#define KIVO_CONHOST_WINDOW_H

#include <string>
#include <vector>

namespace kivo::conhost {

/* Sets the caption (OSC 0: window title and icon name) and, where asked,
 * iconifies or maximizes the window (xterm's window operations, CSI 2 t and
 * CSI 9;1 t), on a terminal on stdout; control characters of the title are
 * left out. */
void dress_window(const std::string &title, const std::string &show);

/* The program's environment: the caller's, except the variables that describe
 * a terminal (TERM, COLORTERM, WINDOWID ... and the terminals' own), which are
 * this window's, taken from ours. */
std::vector<std::string> program_environment(const std::vector<std::string> &callers, char *const *ours);

} // namespace kivo::conhost

#endif
