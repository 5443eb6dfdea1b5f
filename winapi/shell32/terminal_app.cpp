/* Terminal=true: an instance of the application (its Exec line expanded by
 * gio_open.cpp) started as a console program of its own, by the same route as
 * CreateProcessW's new console. GIO's own terminal launch is not used: it
 * would make the terminal, not the program, the process. */
#include "internal/terminal_app.h"

#include <string.h>
#include <unistd.h>

#include <vector>

#include "internal/command_interpreter.h"
#include "internal/exepath.h"
#include "internal/process_object.h"
#include "internal/console_route.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);


namespace kivo {

/* One instance with its documents: in a new window, or in our terminal; its
 * handle in *process. */
BOOL start_instance(std::vector<std::string> &argv, const std::string &directory, const console_look &look,
                    HANDLE *process)
{
    std::string program;
    if (!find_command(argv[0], program)) {
        WARN("%s is not found\n", argv[0].c_str());
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<char *> args = pointers_to(argv);
    spawn_request req = request_to_run(program, args, directory);
    PROCESS_INFORMATION started = {};
    const char *why = "";
    switch (start_in_new_window(req, look, started, why)) {
    case console_outcome::failed:
        return FALSE;
    case console_outcome::started:
        CloseHandle(started.hThread);
        *process = started.hProcess;
        return TRUE;
    case console_outcome::shared:
        break;
    }
    if (!have_terminal()) {
        WARN("%s runs in a terminal, and there is none: %s, and we have no terminal\n", look.title.c_str(), why);
        SetLastError(error_no_terminal);
        return FALSE;
    }
    req.hold = true; /* as CreateProcessW's: tied to us from its first step, if its job asks */
    pid_t pid;
    if (!(*process = start_held_child(req, nullptr, &pid)))
        return FALSE;
    wait_for_it_at_exit(*process); /* our terminal is its alone */
    TRACE("%s runs in our terminal (%s), pid %d\n", program.c_str(), why, (int)pid);
    return TRUE;
}

} // namespace kivo
