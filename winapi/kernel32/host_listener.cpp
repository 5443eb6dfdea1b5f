/* The named socket a console host connects to, and the checks it must pass:
 * the socket's directory is ours alone, the peer runs as our user (where the
 * system can tell), and it presents the token it was given. */
#include "internal/host_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "base/error.h"
#include "internal/hosted.h"
#include "internal/console_route.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

namespace {

/* A directory for the socket: $XDG_RUNTIME_DIR (the user's own), else $TMPDIR or /tmp. */
bool make_private_dir(std::string &dir)
{
    const char *bases[] = {getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"), "/tmp"};
    for (const char *base : bases) {
        if (!base || base[0] != '/')
            continue;
        std::string tmpl = std::string(base) + "/kivo-console-XXXXXX";
        /* room for "/host" in a socket address */
        if (tmpl.size() + 6 > sizeof(sockaddr_un::sun_path))
            continue;
        if (mkdtemp(tmpl.data())) { /* mode 0700 */
            dir = tmpl;
            return true;
        }
    }
    set_error_from_errno();
    return false;
}

std::string new_token()
{
    unsigned char bytes[16];
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    bool got = fd >= 0 && read(fd, bytes, sizeof(bytes)) == (ssize_t)sizeof(bytes);
    if (fd >= 0)
        close(fd);
    if (!got)
        return "";
    static const char hex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

/* A host of the user the socket's directory belongs to (ours), with our token, read by the deadline. */
bool host_is_ours(int channel, uid_t ours, const std::string &token, long long deadline)
{
    uid_t uid;
    if (platform::socket_peer_uid(channel, uid)) {
        if (uid != ours) {
            WARN("refused a console host of user %u\n", (unsigned)uid);
            return false;
        }
    } else if (errno != ENOSYS)
        return false;
    host_record hello;
    std::string presented(token.size(), '\0');
    if (!read_by(channel, &hello, sizeof(hello), deadline) || hello.kind != host_hello ||
        hello.value != token.size() || !read_by(channel, presented.data(), presented.size(), deadline) ||
        presented != token) {
        WARN("refused a console host without our token\n");
        return false;
    }
    return true;
}

/* Whether the terminal has ended with a failure; a clean end means it handed over. */
bool terminal_failed(platform::child_ref &terminal, bool &alive, const std::string &name)
{
    siginfo_t info;
    if (!alive)
        return false;
    if (platform::wait_child(terminal, info, WNOHANG)) {
        alive = false; /* not ours to collect after all: its end cannot be told */
        return false;
    }
    if (!info.si_pid)
        return false;
    alive = false;
    if (info.si_code == CLD_EXITED && info.si_status == 0) {
        TRACE("the terminal %s has handed the window over and ended\n", name.c_str());
        return false;
    }
    WARN("the terminal %s ended (%s %d) before it ran our console host\n", name.c_str(),
         info.si_code == CLD_EXITED ? "exit code" : "signal", info.si_status);
    return true;
}

} // namespace

host_listener::~host_listener()
{
    remove();
    if (fd >= 0)
        close(fd);
}

void host_listener::remove()
{
    if (!path.empty())
        ::remove(path.c_str());
    if (!dir.empty())
        ::remove(dir.c_str());
    path.clear();
    dir.clear();
}

bool host_listener::open()
{
    token = new_token();
    if (token.empty()) {
        set_error_from_errno();
        return false;
    }
    if (!make_private_dir(dir))
        return false;
    path = dir + "/host";
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    struct stat st;
    fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) || listen(fd, 4) ||
        stat(dir.c_str(), &st)) {
        set_error_from_errno();
        return false;
    }
    owner = st.st_uid;
    return true;
}

int host_listener::accept_host(platform::child_ref &terminal, const std::string &terminal_name)
{
    long long deadline = monotonic_ms() + host_wait_ms;
    bool alive = true;
    for (;;) {
        int left = ms_until(deadline);
        if (left == 0) {
            WARN("the terminal %s did not run our console host within %d ms\n", terminal_name.c_str(), host_wait_ms);
            SetLastError(error_terminal_failed);
            return -1;
        }
        /* a descriptor says when the terminal ends, where the platform has one; else it is looked at now and then */
        struct pollfd pfd[2] = {{fd, POLLIN, 0}, {terminal.fd, POLLIN, 0}};
        bool watch_fd = alive && terminal.fd >= 0;
        int wait = alive && !watch_fd && left > 50 ? 50 : left;
        if (poll(pfd, watch_fd ? 2 : 1, wait) < 0 && errno != EINTR) {
            set_error_from_errno();
            return -1;
        }
        if (terminal_failed(terminal, alive, terminal_name)) {
            SetLastError(error_terminal_failed);
            return -1;
        }
        if (!(pfd[0].revents & POLLIN))
            continue;
        int channel = accept(fd, nullptr, nullptr);
        if (channel < 0)
            continue;
        fcntl(channel, F_SETFD, FD_CLOEXEC);
        if (host_is_ours(channel, owner, token, deadline)) {
            remove();
            return channel;
        }
        close(channel);
    }
}

} // namespace kivo
