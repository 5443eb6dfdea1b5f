/* The terminal emulators a new console window can be: which one the desktop
 * has, and the argument form each needs to run a command with a title and a
 * show state. */
#ifndef KIVO_INTERNAL_TERMINALS_H
#define KIVO_INTERNAL_TERMINALS_H

#include <string>
#include <vector>

namespace kivo {

enum class window_state { normal, minimized, maximized };

struct terminal_form;

struct terminal {
    std::string path;  /* what to execute */
    std::string name;  /* the real program behind it, whose form is used */
    const terminal_form *form = nullptr;
};

/* The terminal for a new window: $TERMINAL, else xdg-terminal-exec, else the
 * x-terminal-emulator alternative, else the first well-known terminal found
 * along PATH that the session's display can show. False, with why, when none
 * is found. */
bool find_terminal(terminal &found, std::string &why);

/* The terminal's argument vector (argv[0] first) that runs command in a new
 * window with the title and the state. state_taken: whether the terminal was
 * given the state as an option (else the host asks by an escape sequence). */
std::vector<std::string> terminal_command(const terminal &t, const std::string &title, window_state state,
                                          const std::vector<std::string> &command, bool &state_taken);

} // namespace kivo

#endif
