/* A console of its own, on a desktop, is a terminal window of its own: our
 * console host (programs/kivo-conhost) runs in a new terminal emulator, runs the
 * program there and reports on it over a channel of ours (internal/hosted.h),
 * so that the process handle, the wait, the exit code and the job are the
 * program's, whatever the terminal does. */
#ifndef KIVO_INTERNAL_CONSOLE_ROUTE_H
#define KIVO_INTERNAL_CONSOLE_ROUTE_H

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

#include "internal/spawn.h"

namespace kivo {

/* The layer's own error codes of the route (bit 29: defined by the application). */
constexpr DWORD error_no_terminal = 0x20000001;     /* no window can be made, and we have no terminal to share */
constexpr DWORD error_terminal_failed = 0x20000002; /* the terminal ended, or did not run our host in time */

/* How the window is to look: the caption (UTF-8; empty: the program's path) and the show command. */
struct console_look {
    std::string title;
    WORD show = SW_SHOWNORMAL;
};

/* lpTitle, and wShowWindow where STARTF_USESHOWWINDOW is set, of a start-up record. */
console_look console_look_of(const STARTUPINFOW *si);

/* CREATE_NEW_CONSOLE without DETACHED_PROCESS or CREATE_NO_WINDOW. */
bool wants_own_console(DWORD creation_flags);

enum class console_outcome {
    shared,  /* no window can be made (why says why): start the program in our terminal */
    started, /* running in a window; the handles are the program's */
    failed,  /* the last error is set */
};

/* Starts program (as spawn_process would run it) in a new terminal window
 * when there is a graphical session and a terminal emulator. */
console_outcome start_in_new_window(const spawn_request &program, const console_look &look,
                                    PROCESS_INFORMATION &started, const char *&why);

/* Whether one of our standard handles is a terminal that a program can share. */
bool have_terminal();

/* In a child that we leave behind as we end, before its exec: where a standard
 * handle is a terminal, it leaves the terminal's session (it cannot take the
 * terminal), reads /dev/null and writes the terminal through a descriptor of
 * its own that cannot read it (it cannot read the terminal either), as a shell
 * without job control leaves a command it does not wait for. */
void leave_our_terminal();

/* The verdict on a program a host runs (settle_process), sent to its host,
 * and the answer of its exec awaited: false with the last error when it failed
 * after all (the program has ended with 127, an err line says why). */
struct process_state;
bool give_host_verdict(process_state &p, held_fate fate);

/* The last line of a terminal's output (its errors) that holds more than blanks,
 * without its control characters and colours, at most last_line_limit bytes
 * (cut on a character's boundary, "..." after it); "" for none. */
constexpr size_t last_line_limit = 200;
std::string last_line_of(std::string_view output);

} // namespace kivo

#endif
