/* kivo-conhost SOCKET: the console host that a terminal window runs for the
 * layer's console route. It connects back to the layer with the token that
 * lies beside the socket (readable by our user alone) and is given the
 * program. Where the system tells others the end of a process, the program
 * takes our place, as the terminal's own child (in_place.cpp). Elsewhere it
 * runs as our child in our process group, the window's foreground one (so that
 * the terminal sees its own child in the foreground, as when it runs a program
 * itself, and closes without asking); we report its pid, the answer of its
 * exec and its exit status, and carry out kill-on-close: when the channel ends
 * after the layer asked for it, the program is killed. The window closes when
 * the program ends, as a console does; whatever the terminal sends us as it
 * closes, we outlive it to report the program's end. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <windows.h>

#include "in_place.h"
#include "request.h"
#include "window.h"
#include "internal/host_listener.h"
#include "internal/hosted.h"
#include "internal/spawn.h"
#include "base/platform/platform.h"

extern char **environ;

using namespace kivo;
using namespace kivo::conhost;

namespace {

/* Written to by the handlers, so that the watch wakes up. */
int wake_up[2] = {-1, -1};
volatile sig_atomic_t hung_up, terminated;

void wake(int sig)
{
    int saved = errno;
    if (sig == SIGHUP)
        hung_up = 1;
    if (sig == SIGTERM)
        terminated = 1;
    ssize_t ignored = write(wake_up[1], "", 1);
    (void)ignored;
    errno = saved;
}

/* The keys of this window reach the program, not us: the host outlives them
 * to report. Caught, not ignored, so that the program gets the default
 * actions. */
void on_key_signal(int) {}

bool set_up_signals()
{
    if (pipe2(wake_up, O_CLOEXEC | O_NONBLOCK))
        return false;
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_key_signal;
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP})
        sigaction(sig, &sa, nullptr);
    /* the end of the program (or its stop: it goes on), the window's hang-up, and
     * the end a terminal asks of its child as the window closes (foot: SIGTERM) */
    sa.sa_handler = wake;
    return sigaction(SIGCHLD, &sa, nullptr) == 0 && sigaction(SIGHUP, &sa, nullptr) == 0 &&
           sigaction(SIGTERM, &sa, nullptr) == 0;
}

[[noreturn]] void give_up(const char *what)
{
    fprintf(stderr, "kivo-conhost: %s: %s\n", what, errno ? strerror(errno) : "the channel ended");
    _exit(1);
}

/* Nobody listens at path (the layer and its keeper are gone): its directory,
 * where it is one of the layer's (ours, private, named so), goes. */
void remove_abandoned(const std::string &path)
{
    size_t slash = path.rfind('/');
    std::string dir = path.substr(0, slash == std::string::npos ? 0 : slash);
    size_t name = dir.rfind('/') + 1;
    struct stat st;
    if (path.substr(slash + 1) != host_socket_name || dir.compare(name, 13, "kivo-console-") ||
        lstat(dir.c_str(), &st) || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077))
        return;
    unlink(path.c_str());
    unlink((dir + "/" + host_token_name).c_str());
    rmdir(dir.c_str());
}

/* Connected to the layer that listens at path, a process of our own user. */
int connect_to_layer(const char *path)
{
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof(addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    strcpy(addr.sun_path, path);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)))
        return -1;
    uid_t uid;
    if (platform::socket_peer_uid(fd, uid) ? uid != getuid() : errno != ENOSYS) {
        errno = EACCES;
        return -1;
    }
    return fd;
}

/* The token beside the socket: a file of our own user that nobody else can read. */
bool read_token(const std::string &socket_path, std::string &token)
{
    std::string path = socket_path.substr(0, socket_path.rfind('/') + 1) + host_token_name;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    char buf[65];
    ssize_t got = -1;
    if (!fstat(fd, &st) && S_ISREG(st.st_mode) && st.st_uid == getuid() && !(st.st_mode & 077))
        got = read(fd, buf, sizeof(buf) - 1);
    else
        errno = EACCES;
    int saved = errno;
    close(fd);
    errno = saved;
    if (got <= 0)
        return false;
    token.assign(buf, (size_t)got);
    return true;
}

/* The hello with our token, then the request. */
bool receive_request(int channel, const std::string &token, program_request &request)
{
    if (!send_host_record(channel, host_hello, (uint32_t)token.size()) ||
        send(channel, token.data(), token.size(), MSG_NOSIGNAL) != (ssize_t)token.size())
        return false;
    host_record r;
    if (!read_by(channel, &r, sizeof(r), no_deadline))
        return false;
    if (r.kind != host_request || r.value > host_request_limit) {
        errno = EPROTO;
        return false;
    }
    std::string block(r.value, '\0');
    if (!read_by(channel, block.data(), block.size(), no_deadline))
        return false;
    if (!decode_request(block, request)) {
        errno = EPROTO;
        return false;
    }
    return true;
}

bool window_closed() { return hung_up || terminated; }

/* Until the program ends: the layer's records and the end of the channel
 * are carried out (channel is -1 once it has ended). A program stopped from
 * the keyboard has no shell to resume it: it goes on at once. The window's
 * hang-up (it was closed) reaches us alone, as the session's leader: it is
 * passed on, as a shell passes it to its jobs. So is the SIGTERM with which a
 * terminal ends its child's group as it closes the window (foot), the hang-up
 * coming with it or not: the program gets the hang-up that a console's program
 * gets. The exit code comes back. */
DWORD watch(pid_t pid, int &channel, bool kill_on_close)
{
    bool hang_up_passed = false;
    for (;;) {
        if ((hung_up || terminated) && !hang_up_passed) {
            kill(pid, SIGHUP);
            hang_up_passed = true;
        }
        int status;
        pid_t ended = waitpid(pid, &status, WNOHANG | WUNTRACED);
        if (ended == pid && WIFSTOPPED(status)) {
            if (WSTOPSIG(status) != SIGSTOP)
                kill(pid, SIGCONT);
        } else if (ended == pid || (ended < 0 && errno == ECHILD)) {
            return ended == pid ? exit_code_of(status) : 255;
        }
        struct pollfd pfd[2] = {{wake_up[0], POLLIN, 0}, {channel, POLLIN, 0}};
        if (poll(pfd, channel >= 0 ? 2 : 1, -1) < 0)
            continue;
        char drained[64];
        while (read(wake_up[0], drained, sizeof(drained)) > 0)
            ;
        if (channel < 0 || !(pfd[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        host_record r;
        if (!read_host_record(channel, r)) {
            /* the layer has gone: it died, or closed the program's last handle */
            if (kill_on_close)
                kill(pid, SIGKILL);
            close(channel);
            channel = -1;
        } else if (r.kind == host_kill_on_close || r.kind == host_keep_on_close) {
            kill_on_close = r.kind == host_kill_on_close;
        } else if (r.kind == host_kill) {
            kill(pid, SIGKILL);
        }
    }
}

/* The program has ended: the window's terminal is left before its end is
 * reported, as our own end would leave it, so that the window's hang-up no
 * longer reaches us while we end. (It sends SIGCONT too, which cancels the
 * stop that a sanitizer's leak check at our exit waits for: the check would
 * wait for ever.) */
void leave_terminal()
{
    if (tcgetsid(0) == getpid())
        ioctl(0, TIOCNOTTY);
}

} // namespace

/* The program waits before its exec until the layer gives its verdict (the
 * first of kill-on-close, keep-on-close or kill); then it runs, and the layer
 * is told what its exec answered. False when the layer asked for its end, or
 * ended, first: it never runs. */
bool await_verdict(int channel, held_exec &held, bool &kill_on_close)
{
    for (;;) {
        host_record r;
        if (!read_host_record(channel, r) || r.kind == host_kill)
            return false;
        if (r.kind == host_kill_on_close || r.kind == host_keep_on_close) {
            kill_on_close = r.kind == host_kill_on_close;
            /* an exec that fails after all is its end, 127, which only the layer can make a failure of */
            if (release_held_exec(held, held_fate::outlives_us))
                send_host_record(channel, host_executed, 0);
            else
                send_host_record(channel, host_exec_failed, (uint32_t)held.exec_error);
            return true;
        }
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: kivo-conhost SOCKET (run by the console route of start)\n");
        return 2;
    }
    if (!set_up_signals())
        give_up("signals");
    std::string token;
    if (!read_token(argv[1], token))
        give_up("the token beside the socket");
    int channel = connect_to_layer(argv[1]);
    if (channel < 0) {
        if (errno == ECONNREFUSED) {
            remove_abandoned(argv[1]);
            errno = ECONNREFUSED;
        }
        give_up(argv[1]);
    }
    program_request request;
    if (!receive_request(channel, token, request))
        give_up("no program to run");

    dress_window(request.title, request.show);
    std::vector<std::string> env = program_environment(request.env, environ);
    std::vector<char *> args = pointers_to(request.args), envp = pointers_to(env);
    if (can_run_in_place())
        run_in_place(channel, request, args.data(), envp.data(), window_closed);
    spawn_request program = {};
    program.path = request.path.c_str();
    program.argv = args.data();
    program.envp = envp.data();
    program.dir = request.dir.empty() ? nullptr : request.dir.c_str();
    program.set_nice = request.set_nice;
    program.nice = request.nice;
    /* Else the program is our child. Our group is the window's foreground one,
     * which a terminal takes for its own child's: one that asks before it closes
     * a window whose foreground is another does not ask (unless the program makes
     * a group of its own, as a shell does). A terminal that ends its child's group
     * with a signal of its own as the window closes has the program lead a group
     * of its own, which the hang-up reaches instead. */
    program.foreground = request.own_group && isatty(0);
    program.hold = true;
    held_exec held;
    pid_t pid = spawn_process(program, &held);
    if (pid < 0) {
        DWORD error = GetLastError();
        send_host_record(channel, host_failed, error);
        fprintf(stderr, "kivo-conhost: cannot run %s: error %u\n", request.path.c_str(), (unsigned)error);
        return 1;
    }
    bool kill_on_close = false;
    if (!send_host_record(channel, host_started, (uint32_t)pid) || !await_verdict(channel, held, kill_on_close)) {
        /* nobody to report to, or to keep it: it has not run, and does not */
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        give_up("the layer went away");
    }
    DWORD code = watch(pid, channel, kill_on_close);
    leave_terminal();
    if (channel >= 0)
        send_host_record(channel, host_exited, code);
    return (int)(code & 0xff);
}
