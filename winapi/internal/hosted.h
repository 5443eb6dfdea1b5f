/* Processes that are not a child of ours but run by a host of ours (the
 * console host in a new terminal window): the host reports the program's pid
 * and, at its end, its exit status over a stream socket, and it carries out
 * kill-on-close for the layer. Both sides speak in the records below.
 *
 * The layer starts the host as `kivo-conhost SOCKET` inside the terminal; the
 * host reads the token that lies beside the socket (internal/host_listener.h),
 * connects, sends host_hello with the token, and gets host_request with what
 * to run, or the end of the channel. */
#ifndef KIVO_INTERNAL_HOSTED_H
#define KIVO_INTERNAL_HOSTED_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

namespace kivo {

enum host_record_kind : uint32_t {
    /* host -> layer */
    host_started = 1, /* value: the program's pid */
    host_failed = 2,  /* value: the Windows error code of a program that could not be started */
    host_exited = 3,  /* value: its exit code, 128 + N after signal N */
    host_hello = 4,   /* the host's first record; value: the length of the token that follows it */
    host_executed = 5,    /* the answer to the verdict: the program's exec went through */
    host_exec_failed = 6, /* the answer to the verdict: its exec failed after all; value: the errno */
    /* layer -> host */
    /* The first of these three is the program's verdict: until it comes the host holds the
     * program before its exec (spawn.h), and a channel that ends first ends it unrun. A
     * verdict that lets it run is answered with host_executed or host_exec_failed. */
    host_kill_on_close = 16, /* end the program when this channel ends (the layer died) */
    host_keep_on_close = 17, /* no longer, or not: the program outlives the channel */
    host_kill = 18,          /* end the program now (its kill-on-close job was closed) */
    host_request = 32,       /* the answer to an accepted hello; value: the length of the request that follows */
};

/* The request is a run of fields, each a tag byte and a NUL-terminated value,
 * in any order; arg and env repeat, in order. The host runs path with the
 * args (the first is argv[0]) and the environment, in the directory. */
enum host_field : char {
    field_path = 'p',  /* the Unix path to execute */
    field_arg = 'a',   /* one argv entry, byte for byte */
    field_env = 'e',   /* one NAME=value entry of the caller's environment */
    field_dir = 'd',   /* the working directory (Unix) */
    field_nice = 'n',  /* the nice value to ask for, in decimal; absent: the host's own */
    field_title = 't', /* the window's caption, UTF-8 */
    field_show = 's',  /* "minimized" or "maximized": ask the terminal by an escape sequence */
    field_group = 'g', /* "own": the program leads a process group of its own (else it joins the host's) */
};

/* The longest request a host reads (the system's argument and environment limit is far below it). */
constexpr uint32_t host_request_limit = 64u << 20;

struct host_record {
    uint32_t kind;
    uint32_t value;
};

/* The channel's input and output, both sides' (host_channel.cpp). */

/* Sends one record; false with errno (never SIGPIPE) when the other side is gone. */
bool send_host_record(int channel, uint32_t kind, uint32_t value);

/* Reads one whole record, waiting for it; false with errno, or with errno 0 at
 * the end of the channel. */
bool read_host_record(int channel, host_record &record);

/* Reads n bytes of a channel by the deadline, a monotonic_ms() time
 * (no_deadline: as long as it takes); false with errno: ETIMEDOUT, or 0 at the
 * end of the channel. */
bool read_by(int channel, void *buf, size_t n, long long deadline);
long long monotonic_ms();
/* The milliseconds left until such a deadline, as poll takes them (-1 for no_deadline). */
int ms_until(long long deadline);
constexpr long long no_deadline = 0x7fffffffffffffffLL;

} // namespace kivo

#endif
