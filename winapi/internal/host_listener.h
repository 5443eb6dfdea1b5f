/* The layer's end of the channel to a console host: a named AF_UNIX socket in
 * a private directory (mode 0700, under $XDG_RUNTIME_DIR or the temporary
 * directory) beside a one-time token that only our user can read; it takes
 * one host of our own user presenting that token. */
#ifndef KIVO_INTERNAL_HOST_LISTENER_H
#define KIVO_INTERNAL_HOST_LISTENER_H

#include <signal.h>

#include <string>

#include "base/platform/platform.h"

/* The milliseconds a terminal is given to run our host, and the host to
 * answer (host_channel.cpp). A C name in another file than its callers': the
 * tests' build of start weakens it by that name and gives its own, which can
 * be shorter (tests/faults/fault_deadline.cpp). */
extern "C" int kivo_host_wait_ms();

namespace kivo {

inline int host_wait_ms() { return kivo_host_wait_ms(); }

/* The names in the listener's directory: the socket, and the token beside it. */
constexpr char host_socket_name[] = "host";
constexpr char host_token_name[] = "token";

/* How a wait for the host ended. */
enum class host_wait_end {
    connected,       /* channel is the host's */
    terminal_failed, /* the terminal ended with a failure first (ended says how) */
    timed_out,       /* no host within host_wait_ms() */
    caller_gone,     /* the descriptor to watch was closed at its other end */
    error,           /* the last error is set */
};

struct host_listener {
    host_listener() = default;
    host_listener(const host_listener &) = delete;
    host_listener &operator=(const host_listener &) = delete;
    ~host_listener();

    /* Makes the directory, the token and the socket in the first place that
     * can hold them ($XDG_RUNTIME_DIR, $TMPDIR, /tmp); false with the last
     * error of the last place tried. */
    bool open();

    /* Waits until a host connects that runs as our user and presents the
     * token, reading every connection as it comes (one that does not present
     * the token at once, or presents another, is dropped). The socket, the
     * token and the directory are removed once it is connected. Meanwhile a
     * terminal that ends with a failure ends the wait (one that ends with 0
     * has handed the window to a server of its own: it is left uncollected,
     * so that its pid stays its own); so does the end of watch. */
    host_wait_end accept_host(platform::child_ref &terminal, bool &terminal_alive, siginfo_t &ended, int watch,
                              int &channel);

    /* Removes the socket, the token and their directory (done by accept_host and the destructor). */
    void remove();

    std::string dir, path, token;
    int fd = -1;
    uid_t owner = 0; /* of the directory: our user */
};

} // namespace kivo

#endif
