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
    std::string real;  /* the file its links lead to: what it is, said where it fails */
    std::string name;  /* the real program behind it, whose form is used */
    const terminal_form *form = nullptr;
};

/* The terminal for a new window: $TERMINAL, else xdg-terminal-exec, else the
 * x-terminal-emulator alternative, else the first well-known terminal found
 * along PATH; each only where it can open a window on the session there is
 * (an X one where DISPLAY is set, a Wayland one where WAYLAND_DISPLAY is).
 * A $TERMINAL that names nothing runnable is said at the err class, one that
 * cannot show a window here at the warn class, once a process. False, with
 * why, when none is found. */
bool find_terminal(terminal &found, std::string &why);

/* Whether the terminal ends its child's process group as the window closes,
 * with a signal of its own rather than the hang-up (foot's SIGTERM): its
 * program leads a group of its own, which the host's hang-up reaches first. */
bool ends_group_on_close(const terminal &t);

/* Whether the terminal takes the state as an option (else the host asks by an escape sequence). */
bool state_is_option(const terminal &t, window_state state);

/* The terminal's argument vector (argv[0] first) that runs command in a new
 * window with the title and, where it is an option, the state. */
std::vector<std::string> terminal_command(const terminal &t, const std::string &title, window_state state,
                                          const std::vector<std::string> &command);

} // namespace kivo

#endif
