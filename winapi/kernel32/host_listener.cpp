/* The named socket a console host connects to, and the checks it must pass:
 * the socket's directory is ours alone, the peer runs as our user (where the
 * system can tell), and it presents the token that lies beside the socket.
 * Connections are read side by side, so that one that sends nothing, or
 * something else, never keeps the real host waiting. */
#include "internal/host_listener.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "base/error.h"
#include "internal/hosted.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

namespace {

/* How long a connection has to present the token: a host sends it right
 * after it connects. Others are read meanwhile. */
constexpr int token_wait_ms = 2000;
/* Connections read at once; a newer one takes the place of the oldest. */
constexpr size_t most_pending = 8;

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

bool write_token(const std::string &path, const std::string &token)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool written = write(fd, token.data(), token.size()) == (ssize_t)token.size();
    int saved = errno;
    if (close(fd) && written) /* a full file system may say so only here */
        return false;
    errno = saved;
    return written;
}

/* A connection that has not yet presented the token. */
struct pending {
    int fd;
    long long until;
    std::string got; /* the hello record and the token, as far as they came */
};

enum class verdict { more, ours, refused };

/* Reads what the connection has sent: the hello record, then the token. */
verdict read_hello(pending &p, const std::string &token)
{
    size_t want = sizeof(host_record) + token.size();
    char buf[64];
    for (;;) {
        ssize_t n = recv(p.fd, buf, want - p.got.size(), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK ? verdict::more : verdict::refused;
        if (n == 0) {
            TRACE("a connection ended before it presented a token\n");
            return verdict::refused;
        }
        p.got.append(buf, (size_t)n);
        if (p.got.size() >= sizeof(host_record)) {
            host_record hello;
            memcpy(&hello, p.got.data(), sizeof(hello));
            if (hello.kind != host_hello || hello.value != token.size()) {
                WARN("refused a console host without our token\n");
                return verdict::refused;
            }
        }
        if (p.got.size() == want) {
            if (p.got.compare(sizeof(host_record), std::string::npos, token) != 0) {
                WARN("refused a console host without our token\n");
                return verdict::refused;
            }
            return verdict::ours;
        }
    }
}

/* Whether the peer runs as our user, where the system can tell. */
bool peer_is_ours(int channel, uid_t ours)
{
    uid_t uid;
    if (platform::socket_peer_uid(channel, uid)) {
        if (uid == ours)
            return true;
        WARN("refused a console host of user %u\n", (unsigned)uid);
        return false;
    }
    return errno == ENOSYS;
}

/* Whether the terminal has ended with a failure. It stays uncollected either
 * way, so that its process group can still be ended by its pid. */
bool terminal_failed(platform::child_ref &terminal, bool &alive, siginfo_t &ended)
{
    if (!alive)
        return false;
    siginfo_t info = {};
    if (platform::wait_child(terminal, info, WNOHANG | WNOWAIT)) {
        alive = false; /* not ours to collect after all: its end cannot be told */
        return false;
    }
    if (!info.si_pid)
        return false;
    alive = false;
    ended = info;
    if (info.si_code == CLD_EXITED && info.si_status == 0) {
        TRACE("the terminal has handed the window over and ended\n");
        return false;
    }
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
    if (dir.empty())
        return;
    ::unlink(path.c_str());
    ::unlink((dir + "/" + host_token_name).c_str());
    ::rmdir(dir.c_str());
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
    const char *bases[] = {getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"), "/tmp"};
    int last_errno = ENOENT;
    for (const char *base : bases) {
        if (!base || base[0] != '/')
            continue;
        std::string tmpl = std::string(base) + "/kivo-console-XXXXXX";
        /* room for "/host" in a socket address */
        if (tmpl.size() + 1 + sizeof(host_socket_name) > sizeof(sockaddr_un::sun_path)) {
            TRACE("%s is too long a directory for a socket\n", base);
            last_errno = ENAMETOOLONG;
            continue;
        }
        if (!mkdtemp(tmpl.data())) { /* mode 0700 */
            last_errno = errno;
            TRACE("no directory for the console host's socket in %s: %s\n", base, strerror(errno));
            continue;
        }
        dir = tmpl;
        path = dir + "/" + host_socket_name;
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        struct stat st;
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && write_token(dir + "/" + host_token_name, token) &&
            !bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) && !listen(fd, (int)most_pending) &&
            !stat(dir.c_str(), &st)) {
            owner = st.st_uid;
            return true;
        }
        last_errno = errno;
        TRACE("%s cannot hold the console host's socket: %s\n", dir.c_str(), strerror(errno));
        if (fd >= 0)
            close(fd);
        fd = -1;
        remove();
    }
    errno = last_errno;
    set_error_from_errno();
    return false;
}

host_wait_end host_listener::accept_host(platform::child_ref &terminal, bool &alive, siginfo_t &ended, int watch,
                                         int &channel)
{
    long long deadline = monotonic_ms() + host_wait_ms();
    std::vector<pending> waiting;
    auto drop = [&](size_t i) {
        close(waiting[i].fd);
        waiting.erase(waiting.begin() + (long)i);
    };
    auto end = [&](host_wait_end how) {
        while (!waiting.empty())
            drop(0);
        return how;
    };
    for (;;) {
        long long now = monotonic_ms();
        if (now >= deadline)
            return end(host_wait_end::timed_out);
        long long next = deadline;
        for (size_t i = 0; i < waiting.size();)
            if (waiting[i].until <= now) {
                TRACE("dropped a connection that presented no token\n");
                drop(i);
            } else
                next = std::min(next, waiting[i++].until);
        int wait = ms_until(next);
        /* a descriptor says when the terminal ends, where the platform has one; else it is looked at now and then */
        bool watch_terminal = alive && terminal.fd >= 0;
        if (alive && !watch_terminal && wait > 50)
            wait = 50;
        std::vector<struct pollfd> pfd = {{fd, POLLIN, 0}, {watch, POLLIN, 0}, {watch_terminal ? terminal.fd : -1, POLLIN, 0}};
        for (auto &p : waiting)
            pfd.push_back({p.fd, POLLIN, 0});
        if (poll(pfd.data(), pfd.size(), wait) < 0 && errno != EINTR) {
            set_error_from_errno();
            return end(host_wait_end::error);
        }
        if (pfd[1].revents)
            return end(host_wait_end::caller_gone);
        if (terminal_failed(terminal, alive, ended))
            return end(host_wait_end::terminal_failed);
        for (size_t i = waiting.size(); i-- > 0;) {
            if (!pfd[3 + i].revents)
                continue;
            verdict v = read_hello(waiting[i], token);
            if (v == verdict::ours) {
                channel = waiting[i].fd;
                waiting.erase(waiting.begin() + (long)i);
                remove();
                return end(host_wait_end::connected);
            }
            if (v == verdict::refused)
                drop(i);
        }
        if (!(pfd[0].revents & POLLIN))
            continue;
        int conn = accept(fd, nullptr, nullptr);
        if (conn < 0)
            continue;
        fcntl(conn, F_SETFD, FD_CLOEXEC);
        if (!peer_is_ours(conn, owner)) {
            close(conn);
            continue;
        }
        if (waiting.size() == most_pending)
            drop(0);
        waiting.push_back({conn, monotonic_ms() + token_wait_ms, {}});
    }
}

} // namespace kivo
