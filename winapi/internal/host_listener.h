/* The layer's end of the channel to a console host: a named AF_UNIX socket in
 * a private directory (mode 0700, under $XDG_RUNTIME_DIR or the temporary
 * directory) that takes one host of our own user presenting a one-time token. */
#ifndef KIVO_INTERNAL_HOST_LISTENER_H
#define KIVO_INTERNAL_HOST_LISTENER_H

#include <string>

#include "base/platform/platform.h"

namespace kivo {

/* The milliseconds a terminal is given to run our host, and the host to answer. */
constexpr int host_wait_ms = 10000;

struct host_listener {
    host_listener() = default;
    host_listener(const host_listener &) = delete;
    host_listener &operator=(const host_listener &) = delete;
    ~host_listener();

    /* Makes the directory, the socket and the token; false with the last error. */
    bool open();

    /* Waits until a host connects that runs as our user and presents the
     * token: its channel, the socket and its directory removed. Meanwhile a
     * terminal that ends with a failure ends the wait (one that ends with 0
     * has handed the window to a server of its own). -1 with the last error. */
    int accept_host(platform::child_ref &terminal, const std::string &terminal_name);

    /* Removes the socket and its directory (done by accept_host and the destructor). */
    void remove();

    std::string dir, path, token;
    int fd = -1;
    uid_t owner = 0; /* of the directory: our user */
};

} // namespace kivo

#endif
