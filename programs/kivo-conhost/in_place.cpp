/* The program in the host's place. A terminal takes its own child for the
 * program in its window: one that asks before it closes a window whose
 * foreground group is another's asks whenever the program makes a group of
 * its own (a shell with job control always does), and one that signals its
 * child signals the host. Where the system tells the end of a process that is
 * not our child (internal/platform: ends_of_others_known), the program is
 * executed in our place and a reporter outside the window does the host's
 * talking: closing the window is then closing it with the program run by the
 * terminal itself. */
#include "in_place.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include "base/error.h"
#include "base/platform/platform.h"
#include "internal/exec_check.h"
#include "internal/hosted.h"
#include "internal/priority.h"
#include "internal/spawn.h"

namespace kivo::conhost {

namespace {

/* The reporter, a grandchild of ours in a session of its own: the window's
 * hang-up and its terminal's signals never reach it, nor is it a child of the
 * program. It gives the verdict to the program (to_program: a byte; the
 * exec's answer comes back, or the end at the exec), reports, and follows the
 * program by its descriptor. */
[[noreturn]] void report(int channel, int to_program, platform::child_ref program)
{
    setsid();
    /* It holds nothing of the window's but what it needs: 0-2 on /dev/null, then the three, nothing more. */
    int null = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2 && null >= 0; fd++)
        dup2(null, fd);
    int kept[3] = {channel, to_program, program.fd};
    for (int i = 0; i < 3; i++) { /* each above all three, then to its place in 3..5 */
        int moved = fcntl(kept[i], F_DUPFD_CLOEXEC, 16);
        if (moved >= 0)
            kept[i] = moved;
    }
    for (int i = 0; i < 3; i++)
        if (dup3(kept[i], 3 + i, O_CLOEXEC) == 3 + i)
            kept[i] = 3 + i;
    platform::close_descriptors(6, ~0U, platform::descriptor_end::now);
    channel = kept[0];
    to_program = kept[1];
    program.fd = kept[2];
    if (!send_host_record(channel, host_started, (uint32_t)program.pid))
        _exit(1); /* nobody to report to: the program ends unrun */
    bool kill_on_close = false;
    for (;;) {
        host_record r;
        if (!read_host_record(channel, r) || r.kind == host_kill)
            _exit(0); /* the end of to_program is the program's end, unrun */
        if (r.kind == host_kill_on_close || r.kind == host_keep_on_close) {
            kill_on_close = r.kind == host_kill_on_close;
            break;
        }
    }
    int err = 0;
    ssize_t got;
    if (send(to_program, "v", 1, MSG_NOSIGNAL) == 1) {
        do
            got = recv(to_program, &err, sizeof(err), MSG_WAITALL);
        while (got < 0 && errno == EINTR);
    } else
        got = 0;
    close(to_program);
    if (got == (ssize_t)sizeof(err))
        send_host_record(channel, host_exec_failed, (uint32_t)err);
    else
        send_host_record(channel, host_executed, 0);
    for (;;) {
        struct pollfd pfd[2] = {{program.fd, POLLIN, 0}, {channel, POLLIN, 0}};
        if (poll(pfd, 2, -1) < 0)
            continue;
        if (pfd[0].revents) {
            int status = 0;
            DWORD code = platform::ended_status(program, status) ? exit_code_of(status) : 255;
            send_host_record(channel, host_exited, code);
            _exit(0);
        }
        if (!(pfd[1].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        host_record r;
        if (!read_host_record(channel, r)) {
            /* the layer has gone: it died, or closed the program's last handle */
            if (kill_on_close)
                platform::signal_child(program, SIGKILL);
            _exit(0);
        }
        if (r.kind == host_kill_on_close || r.kind == host_keep_on_close)
            kill_on_close = r.kind == host_kill_on_close;
        else if (r.kind == host_kill)
            platform::signal_child(program, SIGKILL);
    }
}

[[noreturn]] void refuse(int channel, DWORD error, const char *path)
{
    send_host_record(channel, host_failed, error);
    fprintf(stderr, "kivo-conhost: cannot run %s: error %u\n", path, (unsigned)error);
    _exit(1);
}

} // namespace

bool can_run_in_place()
{
    return isatty(0) && tcgetsid(0) == getpid() && platform::ends_of_others_known();
}

void run_in_place(int channel, const program_request &request, char *const *argv, char *const *envp,
                  bool (*window_closed)())
{
    const char *path = request.path.c_str(), *dir = request.dir.empty() ? nullptr : request.dir.c_str();
    /* What the exec would refuse, and the directory, are said as on the direct route. */
    exec_outlook outlook = check_exec(path, argv, envp, dir);
    if (outlook.refusal)
        refuse(channel, outlook.error, path);
    if (dir && chdir(dir))
        refuse(channel, ERROR_DIRECTORY, path);
    if (request.set_nice)
        take_nice(request.nice); /* or the nearest we may set */
    int pair[2];
    platform::child_ref self;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) || !platform::follow_child(getpid(), self) ||
        self.fd < 0)
        refuse(channel, win_error_from_errno(errno), path);
    pid_t middle = fork();
    if (middle == 0) {
        close(pair[0]);
        if (fork() == 0)
            report(channel, pair[1], self);
        _exit(0);
    }
    if (middle < 0)
        refuse(channel, win_error_from_errno(errno), path);
    while (waitpid(middle, nullptr, 0) < 0 && errno == EINTR)
        ;
    close(pair[1]);
    close(channel);
    platform::unfollow_child(self);

    /* Held until the verdict; the reporter's end, before it, ends us unrun. */
    char verdict;
    ssize_t got;
    do
        got = read(pair[0], &verdict, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1)
        _exit(1);
    if (window_closed())
        _exit(128 + SIGHUP); /* the program would have had the hang-up first thing */
    platform::close_descriptors(3, ~0U, platform::descriptor_end::at_exec);
    execve(path, argv, envp);
    int err = errno;
    ssize_t ignored = send(pair[0], &err, sizeof(err), MSG_NOSIGNAL);
    (void)ignored;
    _exit(127);
}

} // namespace kivo::conhost
