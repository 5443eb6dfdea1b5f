/* CreateProcessW's new console on a desktop: a terminal emulator runs our
 * console host, which connects back over a private socket, is given the
 * program (path, argv byte for byte, environment, directory, nice value,
 * caption, show state) and reports its pid and, at its end, its exit status.
 * Nothing of the program passes through the terminal's command line. */
#include "internal/console_route.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/exec_check.h"
#include "internal/hosted.h"
#include "internal/own_program.h"
#include "internal/priority.h"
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
std::string encode_request(const spawn_request &program, const std::string &title, window_state state,
                           bool own_group)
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
    /* Without a class, ours: the terminal's would be a server's, not what a child of ours inherits. */
    put_field(out, field_nice, std::to_string(program.set_nice ? program.nice : own_nice()));
    put_field(out, field_title, title);
    if (state != window_state::normal)
        put_field(out, field_show, state == window_state::minimized ? "minimized" : "maximized");
    if (own_group)
        put_field(out, field_group, "own");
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

/* What the keeper of a new window tells its caller, once. */
enum report_kind : uint32_t {
    report_connected = 1, /* the host's channel travels with it */
    report_no_directory,  /* value: the error of the last place tried for the socket */
    report_unrunnable,    /* value: the error of the terminal's exec */
    report_exited,        /* value: the terminal's exit code, before it ran the host */
    report_signaled,      /* value: the signal that ended it */
    report_timed_out,
    report_failed,        /* value: the error */
};

struct window_report {
    uint32_t kind;
    uint32_t value;
    char said[240]; /* the last line the terminal wrote, where it failed; "" for none */
};

bool send_report(int to, uint32_t kind, uint32_t value, int channel = -1, const std::string &said = "")
{
    window_report r = {kind, value, {}};
    memcpy(r.said, said.data(), std::min(said.size(), sizeof(r.said) - 1));
    struct iovec iov = {&r, sizeof(r)};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (channel >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof(control);
        struct cmsghdr *c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        memcpy(CMSG_DATA(c), &channel, sizeof(int));
    }
    ssize_t sent;
    do
        sent = sendmsg(to, &msg, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    return sent == (ssize_t)sizeof(r);
}

/* The keeper's report, and the channel that came with it (else -1); false when it ended without one. */
bool receive_report(int from, window_report &r, int &channel)
{
    channel = -1;
    struct pollfd pfd = {from, POLLIN, 0};
    /* the keeper keeps the deadline; this bound only guards against a keeper that hangs */
    int ready;
    long long until = monotonic_ms() + host_wait_ms() + 5000;
    while ((ready = poll(&pfd, 1, ms_until(until))) < 0 && errno == EINTR)
        ;
    if (ready <= 0)
        return false;
    struct iovec iov = {&r, sizeof(r)};
    struct msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t got;
    do
        got = platform::receive_message(from, &msg);
    while (got < 0 && errno == EINTR);
    for (struct cmsghdr *c = CMSG_FIRSTHDR(&msg); got > 0 && c; c = CMSG_NXTHDR(&msg, c))
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
            memcpy(&channel, CMSG_DATA(c), sizeof(int));
    if (got == (ssize_t)sizeof(r) && (r.kind != report_connected || channel >= 0))
        return true;
    if (channel >= 0)
        close(channel);
    channel = -1;
    return false;
}

/* The last line the terminal wrote on its standard output or error (captured in fd), as last_line_of gives it. */
std::string last_words(int fd)
{
    struct stat st;
    if (fd < 0 || fstat(fd, &st))
        return "";
    char tail[4096];
    off_t from = st.st_size > (off_t)sizeof(tail) ? st.st_size - (off_t)sizeof(tail) : 0;
    ssize_t got = pread(fd, tail, sizeof(tail), from);
    return got > 0 ? last_line_of(std::string_view(tail, (size_t)got)) : "";
}

/* The terminal's session (a group of its own: it and what it started), then
 * the terminal itself, which is collected. */
void end_terminal(platform::child_ref &terminal)
{
    kill(-terminal.pid, SIGTERM);
    platform::signal_child(terminal, SIGTERM); /* should it have left its group */
    platform::child_ended_within(terminal, 1000);
    kill(-terminal.pid, SIGKILL);
    platform::signal_child(terminal, SIGKILL);
    siginfo_t info;
    platform::wait_child(terminal, info, 0);
    platform::unfollow_child(terminal);
}

/* The keeper of a new window: a copy of this process in a session of its
 * own, so that it outlives us. It makes the socket, starts the terminal and
 * waits for the host; it hands the host's channel over and ends, leaving the
 * terminal to the system (never a zombie of ours). A terminal that does not
 * run the host in time, or fails, is ended with what it started; so it is
 * when we end before the host has come (the end of `to`), and the socket's
 * directory goes with it. Until the host has come, the terminal's output is
 * kept, so that a failure can say what it said last. */
[[noreturn]] void keep_window(int to, const terminal &term, const std::string &title, window_state state,
                              const std::string &host, const platform::placement *placement)
{
    setsid();
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) { /* our output is not held by a window's start-up (our stderr is, for its messages) */
        dup2(null, 0);
        dup2(null, 1);
    }
    host_listener listener;
    if (!listener.open()) {
        send_report(to, report_no_directory, GetLastError());
        _exit(0);
    }
    std::vector<std::string> words = terminal_command(term, title, state, {host, listener.path});
    std::vector<char *> argv = pointers_to(words);
    int said = platform::open_capture(listener.dir.c_str()); /* -1: its output goes to /dev/null */
    spawn_request window = {};
    window.path = term.path.c_str();
    window.argv = argv.data();
    window.envp = environ;
    window.detach = true;
    window.output_to = said;
    window.placement = placement; /* the terminal's CPUs are the program's: it inherits them */
    pid_t pid = spawn_process(window);
    if (pid < 0) {
        DWORD error = GetLastError();
        listener.remove();
        send_report(to, report_unrunnable, error);
        _exit(0);
    }
    platform::child_ref terminal;
    if (!platform::follow_child(pid, terminal))
        terminal.pid = pid;
    bool alive = true;
    siginfo_t ended = {};
    int channel = -1;
    host_wait_end how = listener.accept_host(terminal, alive, ended, to, channel);
    if (how == host_wait_end::connected) {
        if (said >= 0)
            platform::stop_capture(said); /* what it writes from now on is nobody's to read */
        if (send_report(to, report_connected, 0, channel))
            _exit(0); /* the terminal lives on with the window */
    }
    DWORD error = GetLastError();
    listener.remove();
    end_terminal(terminal);
    std::string last = last_words(said);
    switch (how) {
    case host_wait_end::terminal_failed:
        if (ended.si_code == CLD_EXITED)
            send_report(to, report_exited, (uint32_t)ended.si_status, -1, last);
        else
            send_report(to, report_signaled, (uint32_t)ended.si_status, -1, last);
        break;
    case host_wait_end::timed_out:
        send_report(to, report_timed_out, 0, -1, last);
        break;
    case host_wait_end::error:
        send_report(to, report_failed, error, -1, last);
        break;
    default: /* nobody to tell */
        break;
    }
    _exit(0);
}

/* The keeper's outcome, said at the err class where the window failed: the
 * terminal by what it is (a link's target, and the name it was run by), and
 * the last line it wrote. */
console_outcome window_started(const window_report &r, const terminal &term, const char *&why)
{
    std::string what = term.real.empty() || term.real == term.path ? term.path : term.real + " (" + term.path + ")";
    std::string words = *r.said ? std::string(": ") + std::string(r.said, strnlen(r.said, sizeof(r.said))) : "";
    const char *name = what.c_str(), *said = words.c_str();
    switch (r.kind) {
    case report_no_directory: {
        static bool said;
        if (!said)
            WARN("no directory can hold the console host's socket ($XDG_RUNTIME_DIR, $TMPDIR, /tmp; error %u): the "
                 "program shares our terminal\n",
                 r.value);
        said = true;
        why = "no directory can hold the console host's socket";
        return console_outcome::shared;
    }
    case report_unrunnable:
        ERR("the terminal %s could not be executed (error %u)\n", name, r.value);
        break;
    case report_exited:
        ERR("the terminal %s exited with %u before it ran the console host%s\n", name, r.value, said);
        break;
    case report_signaled:
        ERR("the terminal %s was ended by signal %u before it ran the console host%s\n", name, r.value, said);
        break;
    case report_timed_out:
        if (host_wait_ms() % 1000)
            ERR("the terminal %s did not run the console host within %d ms%s\n", name, host_wait_ms(), said);
        else
            ERR("the terminal %s did not run the console host within %d s%s\n", name, host_wait_ms() / 1000, said);
        break;
    default:
        ERR("the terminal %s did not start the program (error %u)%s\n", name, r.value, said);
        break;
    }
    return fail(error_terminal_failed);
}

/* Hands the program's request to the connected host and makes its handles. */
console_outcome run_hosted(int channel, const spawn_request &program, const std::string &request,
                           PROCESS_INFORMATION &started)
{
    host_record answer = {};
    if (!send_host_record(channel, host_request, (uint32_t)request.size()) || !send_all(channel, request) ||
        !read_by(channel, &answer, sizeof(answer), monotonic_ms() + host_wait_ms()) ||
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
    process_state_from_handle(process)->held.path = program.path; /* for the word on a failed exec */
    started.hProcess = process;
    started.hThread = thread;
    started.dwProcessId = answer.value;
    started.dwThreadId = answer.value;
    TRACE("%s runs in a window of its own, pid %u\n", program.path, answer.value);
    return console_outcome::started;
}

} // namespace

std::string last_line_of(std::string_view output)
{
    size_t end = output.size();
    for (;;) {
        size_t start = output.rfind('\n', end ? end - 1 : 0);
        start = start == std::string_view::npos || start >= end ? 0 : start + 1;
        std::string line;
        bool returned = false;
        for (size_t i = start; i < end; i++) {
            unsigned char c = (unsigned char)output[i];
            if (c == 0x1b && i + 1 < end && output[i + 1] == '[') { /* a colour, or any CSI sequence */
                for (i += 2; i < end && !((unsigned char)output[i] >= 0x40 && (unsigned char)output[i] <= 0x7e); i++)
                    ;
                continue;
            }
            returned |= c == '\r';
            if (c == '\t')
                c = ' ';
            if (c < 0x20 || c == 0x7f)
                continue;
            if (returned) /* what a carriage return wrote over */
                line.clear();
            returned = false;
            line += (char)c;
        }
        size_t first = line.find_first_not_of(' '), last = line.find_last_not_of(' ');
        if (first != std::string::npos) {
            line = line.substr(first, last - first + 1);
            if (line.size() > last_line_limit) { /* cut before a UTF-8 sequence, never inside one */
                size_t cut = last_line_limit;
                while (cut > 0 && ((unsigned char)line[cut] & 0xc0) == 0x80)
                    cut--;
                line = line.substr(0, cut) + "...";
            }
            return line;
        }
        if (start == 0)
            return "";
        end = start - 1;
    }
}

bool give_host_verdict(process_state &p, held_fate fate)
{
    if (!send_host_record(p.host, fate == held_fate::dies_with_us ? host_kill_on_close : host_keep_on_close, 0))
        return false;
    /* One round trip, as for a child of ours: what its exec answered. */
    long long until = monotonic_ms() + host_wait_ms();
    host_record r;
    while (read_by(p.host, &r, sizeof(r), until)) {
        if (r.kind == host_executed)
            return true;
        if (r.kind == host_exec_failed) {
            int err = r.value ? (int)r.value : EINVAL;
            p.held.exec_error = err;
            ERR("%s could not be executed: %s\n", p.held.path.c_str(), exec_failure_cause(err));
            SetLastError(exec_failure_error(err, p.held.path.c_str()));
            return false;
        }
        if (r.kind == host_exited) {
            p.exit_code = r.value;
            p.reaped = true;
            return true;
        }
    }
    return true; /* the host has gone: the wait says how the program ended */
}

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

/* It may run beside us in our memory: nothing allocates, nothing is instrumented. */
__attribute__((no_sanitize("address", "undefined"))) void leave_our_terminal()
{
    if (!have_terminal() || setsid() < 0)
        return;
    int null = open("/dev/null", O_RDONLY);
    if (isatty(0) && null > 0)
        dup2(null, 0);
    if (null > 0)
        close(null);
    for (int fd = 1; fd <= 2; fd++) {
        char name[256];
        int out = isatty(fd) && !ttyname_r(fd, name, sizeof(name)) ? open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
        if (out > 2) {
            dup2(out, fd);
            close(out);
        }
    }
}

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
        static bool said;
        if (!said)
            WARN("no terminal can open a window here (%s): the program shares our terminal\n", searched.c_str());
        said = true;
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

    std::string title = look.title.empty() ? program.path : look.title;
    window_state state = state_of(look.show);
    std::string request = encode_request(program, title, state_is_option(term, state) ? window_state::normal : state,
                                         ends_group_on_close(term));
    if (request.empty())
        return fail(ERROR_DIRECTORY);
    if (request.size() > host_request_limit)
        return fail(ERROR_INVALID_PARAMETER);
    TRACE("terminal %s (%s) runs %s for %s\n", term.path.c_str(), term.name.c_str(), host.c_str(), program.path);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair)) {
        set_error_from_errno();
        return console_outcome::failed;
    }
    pid_t keeper = fork();
    if (keeper == 0) {
        close(pair[0]);
        keep_window(pair[1], term, title, state, host, program.placement);
    }
    int fork_errno = errno;
    close(pair[1]);
    window_report report = {report_failed, error_terminal_failed, {}};
    int channel = -1;
    bool reported = keeper > 0 && receive_report(pair[0], report, channel);
    close(pair[0]);
    if (keeper < 0) {
        errno = fork_errno;
        set_error_from_errno();
        return console_outcome::failed;
    }
    if (!reported)
        kill(keeper, SIGKILL);
    while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR)
        ;
    if (report.kind != report_connected)
        return window_started(report, term, why);
    return run_hosted(channel, program, request, started);
}

} // namespace kivo
