/* Starting a Unix program the way CreateProcessW needs it, and holding its
 * exec until the caller knows whether the program is to die with us. */
#ifndef KIVO_INTERNAL_SPAWN_H
#define KIVO_INTERNAL_SPAWN_H

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include <windows.h>

namespace kivo {

namespace platform {
struct placement;
}

struct spawn_request {
    const char *path;        /* what to execute */
    char *const *argv;
    char *const *envp;
    const char *dir;         /* NULL: ours */
    bool set_nice = false;   /* nice is the value to ask for */
    int nice = 0;
    bool inherit_fds = false; /* false: only 0-2 pass */
    bool detach = false;     /* a terminal window: a session of its own, 0-2 on /dev/null (1, 2: output_to, if set) */
    int output_to = -1;
    bool foreground = false; /* a process group of its own, the foreground one of the terminal on 0 */
    const platform::placement *placement = nullptr; /* its CPUs and memory node; NULL: ours */
    bool hold = false;       /* the exec waits for release_held_exec (held_exec below) */
    bool dir_checked = false; /* dir is known to be a directory we may enter (directory_to_enter) */
    /* What path, argv and dir point into, where the caller hands it over: kept until the exec, so that
     * a child that waits in our memory reads them there. Unset: they are copied for such a child. */
    std::shared_ptr<const void> storage;
};

/* Whether chdir would take dir: a directory we may search (one look, at dir/.). */
bool directory_to_enter(const char *dir);

/* A child whose exec waits. It is checked (check_exec) and set up, and it
 * dies with the thread that started it where the platform can tie it so: if
 * we end before the verdict, it ends without having run anything, and where
 * no tie can be had it ends when its channel does. */
struct held_exec {
    int channel = -1;         /* ours: the verdict goes out, the exec's failure comes back; -1 once released */
    bool dies_with_us = false; /* tied by the platform (platform::die_with_parent), until let go */
    bool privileged = false;  /* its program gains privileges at the exec, which unties it */
    int exec_error = 0;       /* the errno its exec failed with after the verdict; 0: none */
    std::string path;         /* what it is to execute */
    /* Its report that it is set up and waiting is still to be read, at the verdict: until then
     * dies_with_us is what the platform ties (platform::ties_children). */
    bool ready_due = false;
    /* What a child that waits in our memory beside us reads there, its stack too: kept until it has
     * executed its program or ended. */
    std::shared_ptr<void> memory;
};

/* The pid of the started program, or -1 with the last error set. A failed exec
 * is reported here, never as a child that exits 127; for a held child, as far
 * as it can be known before the exec (the rest: release_held_exec). held is
 * where a held child's state goes (req.hold). */
pid_t spawn_process(const spawn_request &req, held_exec *held = nullptr);

/* What the verdict makes of a held child: it executes its program still dying
 * with us (where it is tied), or outliving us; left behind, as we end without
 * waiting for it, it also leaves our terminal (a session of its own, its stdin
 * /dev/null where that is a terminal), as a shell without job control leaves a
 * command it does not wait for: it can neither read the terminal nor take it. */
enum class held_fate { dies_with_us, outlives_us, left_behind };

/* The verdict: the held child executes its program, and we wait for the
 * exec's answer (one round trip: its end of the channel at the exec, or its
 * error). False with the last error when it failed after all (the child has
 * ended; an err line of channel process names the program and the cause).
 * A child that was to die with us but says only now that it could not be
 * tied is not let go: held.channel stays open, held.dies_with_us false, and
 * the caller guards it another way before it gives the verdict again. */
bool release_held_exec(held_exec &held, held_fate fate);

/* CreateProcessW's error for an exec of path that failed with err. */
DWORD exec_failure_error(int err, const char *path);

/* A request to run program with args (pointers_to) and our environment, in
 * directory ("": ours). */
spawn_request request_to_run(const std::string &program, std::vector<char *> &args, const std::string &directory);

/* The words as a spawn_request's argv or envp: their pointers and a NULL. */
std::vector<char *> pointers_to(std::vector<std::string> &words);

} // namespace kivo

#endif
