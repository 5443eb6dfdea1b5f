/* The child of the end-to-end tests. Told by its environment:
 *   PROBE_OUT    file to write the report to (NUL-separated "key=value" records)
 *   PROBE_ENV    comma-separated names of environment variables to report
 *   PROBE_SLEEP  seconds to sleep before exiting
 *   PROBE_EXIT   exit code
 *   PROBE_SIGNAL end by this signal instead of exiting
 *   PROBE_GRANDCHILD  start a sleeping grandchild first and report its pid
 *   PROBE_TRACEME  ask to be traced by the parent (PTRACE_TRACEME), as a
 *                program that looks for a debugger does, and report the answer
 *   PROBE_SIGNALS  take this many signals (SIGUSR1, caught) before the report,
 *                once the file PROBE_GO exists, if that is set
 * Report keys: arg (each argv entry, argv[0] first), cwd, nice, fd (each open
 * descriptor), pid, ppid, pgid, sid, tty (the terminal of stdout, if any),
 * ctty (the controlling terminal, if any), foreground (1 when the probe's
 * process group is its terminal's foreground group), grandchild, env:NAME,
 * euid, tracer (the TracerPid of its status), capeff (its effective
 * capabilities, hexadecimal), traceme (0, or the errno of PTRACE_TRACEME),
 * signals (how many it took), cpus (the CPUs it may run on, as the kernel
 * lists them in /proc/self/status), mempolicy (the policy of its first memory
 * mapping in /proc/self/numa_maps: "default", "prefer:0" ...; "" where the
 * kernel keeps no such file). */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>

static std::string report;

/* The first word after "<key> " (or after "<key>:\t" in a status file) in the first line of
 * path that begins with key; "" when there is none. */
static std::string proc_field(const char *path, const char *key, size_t word)
{
    FILE *f = fopen(path, "re");
    if (!f)
        return "";
    char line[4096];
    std::string value;
    while (fgets(line, sizeof(line), f)) {
        if (*key && strncmp(line, key, strlen(key)))
            continue;
        char *save = nullptr, *w = strtok_r(line, " \t\n", &save);
        for (size_t k = 0; w && k < word; k++)
            w = strtok_r(nullptr, " \t\n", &save);
        value = w ? w : "";
        break;
    }
    fclose(f);
    return value;
}

static void record(const char *key, const std::string &value)
{
    report += key;
    report += '=';
    report += value;
    report += '\0';
}

/* From the tty_nr of /proc/self/stat: /dev/pts/N for a pseudo-terminal, else "major,minor"; "" for none. */
static std::string controlling_terminal()
{
    char stat[1024];
    int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, stat, sizeof(stat) - 1) : -1;
    if (fd >= 0)
        close(fd);
    if (got <= 0)
        return "";
    stat[got] = 0;
    const char *p = strrchr(stat, ')');
    char state;
    int ppid, pgrp, session;
    unsigned tty = 0;
    if (!p || sscanf(p + 1, " %c %d %d %d %u", &state, &ppid, &pgrp, &session, &tty) != 5 || tty == 0)
        return "";
    unsigned major = (tty >> 8) & 0xfff, minor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
    if (major >= 136 && major <= 143)
        return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
    return std::to_string(major) + "," + std::to_string(minor);
}

/* A field of /proc/self/status, as it stands. */
static std::string status_field(const char *name)
{
    char buf[4096];
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? read(fd, buf, sizeof(buf) - 1) : -1;
    if (fd >= 0)
        close(fd);
    if (got <= 0)
        return "";
    buf[got] = 0;
    std::string all = buf, key = std::string("\n") + name + ":";
    size_t at = all.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    at = all.find_first_not_of(" \t", at);
    return all.substr(at, all.find('\n', at) - at);
}

static volatile sig_atomic_t signals_taken;

static void take_signal(int) { signals_taken = signals_taken + 1; }

static void take_signals(long n)
{
    if (const char *go = getenv("PROBE_GO"))
        while (access(go, F_OK)) {
            struct timespec ts = {0, 1000 * 1000};
            nanosleep(&ts, nullptr);
        }
    struct sigaction sa = {};
    sa.sa_handler = take_signal;
    sigaction(SIGUSR1, &sa, nullptr);
    for (long i = 0; i < n; i++)
        raise(SIGUSR1);
}

int main(int argc, char **argv)
{
    const char *out = getenv("PROBE_OUT");

    /* Descriptors first, before this program opens any of its own. */
    std::string fds;
    if (DIR *d = opendir("/proc/self/fd")) {
        int self = dirfd(d);
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] == '.' || atoi(e->d_name) == self)
                continue;
            record("fd", e->d_name);
        }
        closedir(d);
    }
    for (int i = 0; i < argc; i++)
        record("arg", argv[i]);
    char cwd[4096];
    record("cwd", getcwd(cwd, sizeof(cwd)) ? cwd : "");
    errno = 0;
    record("nice", std::to_string(getpriority(PRIO_PROCESS, 0)));
    record("pid", std::to_string(getpid()));
    record("ppid", std::to_string(getppid()));
    record("pgid", std::to_string(getpgrp()));
    record("sid", std::to_string(getsid(0)));
    record("cpus", proc_field("/proc/self/status", "Cpus_allowed_list:", 1));
    record("mempolicy", proc_field("/proc/self/numa_maps", "", 1));
    const char *tty = isatty(1) ? ttyname(1) : nullptr;
    record("tty", tty ? tty : "");
    record("ctty", controlling_terminal());
    int ctty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    record("foreground", ctty >= 0 && tcgetpgrp(ctty) == getpgrp() ? "1" : "0");
    if (ctty >= 0)
        close(ctty);
    if (const char *names = getenv("PROBE_ENV")) {
        std::string list = names;
        size_t start = 0;
        while (start <= list.size()) {
            size_t comma = list.find(',', start);
            std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            if (!name.empty()) {
                const char *v = getenv(name.c_str());
                if (v)
                    record(("env:" + name).c_str(), v);
            }
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    if (getenv("PROBE_GRANDCHILD")) {
        pid_t g = fork();
        if (g == 0) {
            for (int fd = 0; fd < 1024; fd++)
                close(fd);
            sleep(30);
            _exit(0);
        }
        record("grandchild", std::to_string(g));
    }
    record("euid", std::to_string(geteuid()));
    record("tracer", status_field("TracerPid"));
    record("capeff", status_field("CapEff"));
    if (getenv("PROBE_TRACEME"))
        record("traceme", std::to_string(ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno));
    if (const char *n = getenv("PROBE_SIGNALS")) {
        take_signals(atol(n));
        record("signals", std::to_string(signals_taken));
    }
    if (out) {
        std::string tmp = std::string(out) + ".tmp";
        int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t ignored = write(fd, report.data(), report.size());
            (void)ignored;
            close(fd);
            rename(tmp.c_str(), out); /* the report appears whole */
        }
    }
    if (const char *s = getenv("PROBE_SLEEP")) {
        double secs = atof(s);
        struct timespec ts = {(time_t)secs, (long)((secs - (time_t)secs) * 1e9)};
        nanosleep(&ts, nullptr);
    }
    if (const char *sig = getenv("PROBE_SIGNAL")) {
        signal(atoi(sig), SIG_DFL);
        raise(atoi(sig));
    }
    const char *code = getenv("PROBE_EXIT");
    return code ? atoi(code) : 0;
}
