/* CreateProcessW's new console on a desktop: a terminal emulator runs our
 * console host, which connects back over a private socket, is given the
 * program (path, argv byte for byte, environment, directory, nice value,
 * caption, show state) and reports its pid and, at its end, its exit status.
 * Nothing of the program passes through the terminal's command line. */
#include "internal/console_route.h"

#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <new>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/hosted.h"
#include "internal/own_program.h"
#include "base/text.h"
#include "internal/host_listener.h"
#include "internal/process_object.h"
#include "internal/terminals.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

extern char **environ;

#ifndef KIVO_CONHOST_FROM_BINDIR
#define KIVO_CONHOST_FROM_BINDIR "../libexec/kivo"
#endif

namespace kivo {

namespace {

const char host_name[] = "kivo-conhost";

/* Whether an environment entry is "NAME=" (name_is) followed by a value. */
bool set_and_not_empty(const char *entry, std::string_view name_is)
{
    for (char c : name_is)
        if (*entry++ != c)
            return false;
    return *entry != 0;
}

/* WAYLAND_DISPLAY or DISPLAY set and not empty; one look through the
 * environment, which every console start without a window pays for. */
bool graphical_session()
{
    for (char **e = environ; *e; e++)
        if (((*e)[0] == 'D' && set_and_not_empty(*e, "DISPLAY=")) ||
            ((*e)[0] == 'W' && set_and_not_empty(*e, "WAYLAND_DISPLAY=")))
            return true;
    return false;
}

/* The host beside the running program (the build tree), or where the
 * installation puts it relative to the program's bin directory. */
bool find_host(std::string &host)
{
    std::string self;
    if (!own_program_file(self))
        return false;
    std::string dir = self.substr(0, self.rfind('/'));
    for (const std::string &candidate :
         {dir + "/" + host_name, dir + "/" KIVO_CONHOST_FROM_BINDIR "/" + host_name})
        if (access(candidate.c_str(), X_OK) == 0) {
            host = candidate;
            return true;
        }
    return false;
}

window_state state_of(WORD show)
{
    switch (show) {
    case SW_SHOWMINIMIZED:
    case 6:  /* SW_MINIMIZE */
    case 7:  /* SW_SHOWMINNOACTIVE */
    case 11: /* SW_FORCEMINIMIZE */
        return window_state::minimized;
    case SW_SHOWMAXIMIZED:
        return window_state::maximized;
    default:
        return window_state::normal;
    }
}

void put_field(std::string &out, char tag, std::string_view value)
{
    out += tag;
    out.append(value);
    out += '\0';
}

/* The request for program; "" when it has no directory to run in (ours is gone). */
std::string encode_request(const spawn_request &program, const std::string &title, window_state state)
{
    char cwd[4096];
    const char *dir = program.dir ? program.dir : getcwd(cwd, sizeof(cwd));
    if (!dir)
        return "";
    std::string out;
    put_field(out, field_path, program.path);
    for (char *const *a = program.argv; *a; a++)
        put_field(out, field_arg, *a);
    for (char *const *e = program.envp; e && *e; e++)
        put_field(out, field_env, *e);
    put_field(out, field_dir, dir);
    if (program.set_nice)
        put_field(out, field_nice, std::to_string(program.nice));
    put_field(out, field_title, title);
    if (state != window_state::normal)
        put_field(out, field_show, state == window_state::minimized ? "minimized" : "maximized");
    return out;
}

bool send_all(int fd, const std::string &data)
{
    size_t done = 0;
    while (done < data.size()) {
        ssize_t sent = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        done += (size_t)sent;
    }
    return true;
}

console_outcome fail(DWORD error)
{
    SetLastError(error);
    return console_outcome::failed;
}

/* Hands the program's request to the connected host and makes its handles. */
console_outcome run_hosted(int channel, const spawn_request &program, const std::string &request,
                           PROCESS_INFORMATION &started)
{
    host_record answer = {};
    if (!send_host_record(channel, host_request, (uint32_t)request.size()) || !send_all(channel, request) ||
        !read_by(channel, &answer, sizeof(answer), monotonic_ms() + host_wait_ms) ||
        (answer.kind != host_started && answer.kind != host_failed)) {
        WARN("the console host ended before it started %s\n", program.path);
        close(channel);
        return fail(error_terminal_failed);
    }
    if (answer.kind == host_failed) {
        close(channel);
        return fail(answer.value);
    }
    HANDLE process = hosted_process_handle(channel, (pid_t)answer.value);
    HANDLE thread = nullptr;
    if (process) {
        auto *object = handle_get_as<process_object>(process, object_kind::process);
        thread = handle_alloc(new (std::nothrow) thread_object(object->state));
    }
    if (!thread) {
        /* No handle to give back: the program must not run on unseen. */
        DWORD error = GetLastError();
        send_host_record(channel, host_kill, 0);
        if (process)
            CloseHandle(process);
        else
            close(channel);
        return fail(error);
    }
    started.hProcess = process;
    started.hThread = thread;
    started.dwProcessId = answer.value;
    started.dwThreadId = answer.value;
    TRACE("%s runs in a window of its own, pid %u\n", program.path, answer.value);
    return console_outcome::started;
}

} // namespace

console_look console_look_of(const STARTUPINFOW *si)
{
    console_look look;
    if (!si)
        return look;
    if (si->lpTitle)
        look.title = utf16_to_utf8(si->lpTitle);
    if (si->dwFlags & STARTF_USESHOWWINDOW)
        look.show = si->wShowWindow;
    return look;
}

bool wants_own_console(DWORD creation_flags)
{
    return (creation_flags & CREATE_NEW_CONSOLE) && !(creation_flags & (DETACHED_PROCESS | CREATE_NO_WINDOW));
}

bool have_terminal() { return isatty(0) || isatty(1) || isatty(2); }

console_outcome start_in_new_window(const spawn_request &program, const console_look &look,
                                    PROCESS_INFORMATION &started, const char *&why)
{
    /* The caller says why not, on a channel it has settled already: a start
     * without a display pays for no message of ours. */
    if (!graphical_session()) {
        why = "no graphical session (DISPLAY and WAYLAND_DISPLAY are unset)";
        return console_outcome::shared;
    }
    terminal term;
    static thread_local std::string searched;
    if (!find_terminal(term, searched)) {
        searched = "no terminal for a new window (" + searched + ")";
        why = searched.c_str();
        return console_outcome::shared;
    }
    std::string host;
    if (!find_host(host)) {
        WARN("no %s beside this program\n", host_name);
        why = "no console host beside this program";
        return console_outcome::shared;
    }
    if (program.inherit_fds)
        TRACE("a program in a window of its own has the standard handles of its terminal only\n");

    host_listener listener;
    if (!listener.open())
        return console_outcome::failed;
    std::string title = look.title.empty() ? program.path : look.title;
    window_state state = state_of(look.show);
    bool state_taken = false;
    std::vector<std::string> words =
        terminal_command(term, title, state, {host, listener.path, listener.token}, state_taken);
    std::string request = encode_request(program, title, state_taken ? window_state::normal : state);
    if (request.empty())
        return fail(ERROR_DIRECTORY);
    if (request.size() > host_request_limit)
        return fail(ERROR_INVALID_PARAMETER);
    std::vector<char *> argv = pointers_to(words);
    TRACE("terminal %s (%s) runs %s for %s\n", term.path.c_str(), term.name.c_str(), host.c_str(), program.path);

    spawn_request window = {};
    window.path = term.path.c_str();
    window.argv = argv.data();
    window.envp = environ;
    window.detach = true;
    window.placement = program.placement; /* the terminal's CPUs are the program's: it inherits them */
    pid_t pid = spawn_process(window);
    if (pid < 0) {
        WARN("cannot start the terminal %s: error %u\n", term.path.c_str(), (unsigned)GetLastError());
        return fail(error_terminal_failed);
    }
    platform::child_ref terminal;
    if (!platform::follow_child(pid, terminal))
        terminal.pid = pid;
    int channel = listener.accept_host(terminal, term.name);
    if (channel < 0) {
        /* A window that runs nothing of ours is of no use to anyone. */
        DWORD error = GetLastError();
        siginfo_t info;
        if (!platform::wait_child(terminal, info, WNOHANG | WNOWAIT) && !info.si_pid)
            platform::signal_child(terminal, SIGTERM);
        platform::unfollow_child(terminal);
        return fail(error);
    }
    platform::unfollow_child(terminal); /* it lives on with the window */
    return run_hosted(channel, program, request, started);
}

} // namespace kivo
