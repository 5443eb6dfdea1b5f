/* Processes that are not a child of ours but run by a host of ours (the
 * console host in a new terminal window): the host reports the program's pid
 * and, at its end, its exit status over a stream socket, and it carries out
 * kill-on-close for the layer. Both sides speak in the records below. */
#ifndef KIVO_INTERNAL_HOSTED_H
#define KIVO_INTERNAL_HOSTED_H

#include <stdint.h>
#include <sys/types.h>

#include <windows.h>

namespace kivo {

enum host_record_kind : uint32_t {
    /* host -> layer */
    host_started = 1, /* value: the program's pid */
    host_failed = 2,  /* value: the Windows error code of a program that could not be started */
    host_exited = 3,  /* value: its exit code, 128 + N after signal N */
    /* layer -> host */
    host_kill_on_close = 16, /* end the program when this channel ends (the layer died) */
    host_keep_on_close = 17, /* no longer: the program outlives the channel */
    host_kill = 18,          /* end the program now (its kill-on-close job was closed) */
};

struct host_record {
    uint32_t kind;
    uint32_t value;
};

/* Sends one record; false with errno (never SIGPIPE) when the other side is gone. */
bool send_host_record(int channel, uint32_t kind, uint32_t value);

/* Reads one whole record, waiting for it; false with errno, or with errno 0 at
 * the end of the channel. */
bool read_host_record(int channel, host_record &record);

/* A process handle for the program a host started with the given pid (its
 * host_started record already read); it owns the channel from then on and
 * closes it with the last handle. NULL with the last error. */
HANDLE hosted_process_handle(int channel, pid_t pid);

} // namespace kivo

#endif
