/* Types keys into an interactive program on a pseudo-terminal, as a user at a
 * terminal would: waits for the program's prompt, writes the keys, and lets it
 * run to its end. What the program shows goes to standard error when it does
 * not end (the guard of a hung run, not a measure of time).
 *
 *   pty_keys PROMPT KEYS program [argument ...]
 *
 * Exit code: the program's, or 2 when it did not show PROMPT or did not end. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

const int guard_seconds = 60;

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

/* Reads what the program shows until want appears in it (want empty: until the
 * program closes the terminal). False when the guard runs out first. */
bool read_until(int fd, std::string &shown, const std::string &want, double deadline)
{
    for (;;) {
        if (!want.empty() && shown.find(want) != std::string::npos)
            return true;
        double left = deadline - now();
        if (left <= 0)
            return false;
        pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, (int)(left * 1000) + 1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) /* EIO: every end of the terminal is closed */
            return want.empty();
        shown.append(buf, (size_t)n);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        fprintf(stderr, "usage: pty_keys PROMPT KEYS program [argument ...]\n");
        return 2;
    }
    const std::string prompt = argv[1], keys = argv[2];
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 200; /* long command lines stay on one line */
    int master;
    pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0) {
        perror("pty_keys: forkpty");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[3], &argv[3]);
        perror("pty_keys: exec");
        _exit(127);
    }

    std::string shown;
    double deadline = now() + guard_seconds;
    bool ok = read_until(master, shown, prompt, deadline);
    if (ok) {
        size_t done = 0;
        while (done < keys.size()) {
            ssize_t n = write(master, keys.data() + done, keys.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += (size_t)n;
        }
        ok = read_until(master, shown, "", deadline);
    }
    if (!ok) {
        kill(pid, SIGKILL);
        fprintf(stderr, "pty_keys: %s did not %s; it showed:\n%s\n", argv[3],
                shown.find(prompt) == std::string::npos ? "show its prompt" : "end", shown.c_str());
    }
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
        ;
    if (!ok)
        return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}
