/* Desktops for the tests, each made or started by the test and gone at its
 * end: the applications and defaults of a desktop of our own, for documents;
 * an X server (Xvfb) on a display it chose free, with or without a window
 * manager (openbox, which keeps the EWMH states), and a headless Wayland
 * compositor (sway) of a user who is not root, for terminal windows. */
#ifndef START_TESTS_DESKTOP_H
#define START_TESTS_DESKTOP_H

#include <fcntl.h>
#include <stdlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {

/* A program of the machine, as the shell finds it along the test's PATH; "" if missing. */
inline std::string machine_program(const std::string &name)
{
    run_result r = run("/bin/sh", {"-c", "command -v \"$0\"", name});
    return r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : "";
}

/* Runs argv with 0-2 on /dev/null and the environment more over ours; its pid, or -1. */
inline pid_t start_quietly(const std::vector<std::string> &argv, const std::vector<std::string> &more = {},
                           int keep_fd = -1, const std::string &err = "")
{
    std::vector<std::string> words = argv;
    std::vector<char *> args = exec_vector(words);
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(err.empty() ? null : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
        for (int fd = 3; fd < 1024; fd++)
            if (fd != keep_fd)
                close(fd);
        for (auto &m : more)
            putenv(const_cast<char *>(m.c_str()));
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

/* A desktop of our own for documents: its applications (the probe, which
 * reports what it was given), its defaults and the machine's MIME database
 * only; no session bus, no display. start and gio open run in it alike, from
 * work, with PATH our bin alone. */
struct documents_desktop {
    temp_dir root;
    std::string work = root / "work";
    std::string report = root / "report";

    documents_desktop()
    {
        for (auto dir : {"data", "data/applications", "config", "sys", "xdg", "home", "bin", "work"})
            mkdir((root / dir).c_str(), 0755);
        mkdir((root / "run").c_str(), 0700);
        if (symlink("/usr/share/mime", (root / "sys/mime").c_str()) != 0)
            abort();
    }

    /* An application whose Exec is the probe, with fixed arguments before the field code. */
    void add_app(const std::string &id, const std::string &args, const std::string &mime_types,
                 const std::string &extra = "")
    {
        std::string desktop = "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=\"" + probe_exe() + "\" " +
                              args + "\n";
        if (!mime_types.empty())
            desktop += "MimeType=" + mime_types + "\n";
        write_file(root / ("data/applications/" + id + ".desktop"), desktop + extra);
    }

    void set_default(const std::string &type, const std::string &id)
    {
        defaults += type + "=" + id + ".desktop\n";
        write_file(root / "config/mimeapps.list", "[Default Applications]\n" + defaults);
    }

    /* The usual viewer for text/plain, and a note for it in work. */
    std::string add_viewer()
    {
        add_app("viewer", "%f", "text/plain;");
        set_default("text/plain", "viewer");
        std::string notes = work + "/notes.txt";
        write_file(notes, "some notes\n");
        return notes;
    }

    /* An application that runs the probe with a report of its own for each
     * instance (report.<name of its first document>) and the exit code that
     * document holds, after the pause it holds. */
    void add_instances_app(const std::string &id, const std::string &field_code, const std::string &type = "text/plain")
    {
        std::string script = root / "instance";
        write_file(script,
                   "#!/bin/sh\n{ read code pause <\"$1\"; } 2>/dev/null || code=${DOCUMENT_EXIT:-0}\n"
                   "[ -z \"$pause\" ] || PATH=/usr/bin:/bin sleep \"$pause\"\n"
                   "PROBE_OUT=\"$PROBE_OUT.${1##*/}\" PROBE_EXIT=$code exec \"" +
                       probe_exe() + "\" \"$@\"\n",
                   0755);
        write_file(root / ("data/applications/" + id + ".desktop"),
                   "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=\"" + script + "\" " + field_code +
                       "\nMimeType=" + type + ";\n");
        set_default(type, id);
    }

    run_options options(const std::vector<std::string> &more = {}) const
    {
        run_options o;
        o.cwd = work;
        o.set_env = {"XDG_DATA_HOME=" + root / "data", "XDG_CONFIG_HOME=" + root / "config",
                     "XDG_DATA_DIRS=" + root / "sys", "XDG_CONFIG_DIRS=" + root / "xdg",
                     "XDG_RUNTIME_DIR=" + root / "run", "HOME=" + root / "home",
                     "KIVOPREFIX=" + root / "home/.kivo", "PATH=" + root / "bin", "PROBE_OUT=" + report,
                     "PROBE_EXIT=7"};
        o.set_env.insert(o.set_env.end(), more.begin(), more.end());
        o.unset_env = {"DBUS_SESSION_BUS_ADDRESS", "DBUS_SYSTEM_BUS_ADDRESS", "DISPLAY", "WAYLAND_DISPLAY",
                       "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "KIVODEBUG", "PATHEXT",
                       "GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID", "BROWSER",
                       "NoDefaultCurrentDirectoryInExePath"};
        return o;
    }

    run_result start(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) const
    {
        return run_start(args, options(env));
    }

    probe_report seen() const { return read_probe(report); }

    /* What the instance that got the document name first reported. */
    probe_report instance(const std::string &name) const { return read_probe(report + "." + name); }
    bool instance_ran(const std::string &name) const { return access((report + "." + name).c_str(), F_OK) == 0; }

private:
    std::string defaults;
};

inline void stop(pid_t &pid)
{
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid = -1;
}

/* Xvfb on a display it chose free, and openbox on it where asked; stopped at the end. */
struct x_server {
    explicit x_server(bool window_manager = false)
    {
        std::string xvfb = machine_program("Xvfb");
        int fds[2];
        if (xvfb.empty() || pipe(fds))
            return;
        pid = start_quietly({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", "1024x768x24", "-nolisten",
                             "tcp"},
                            {}, fds[1]);
        close(fds[1]);
        std::string number;
        struct pollfd pfd = {fds[0], POLLIN, 0};
        char c;
        while (poll(&pfd, 1, (int)(patience * 1000)) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty())
            return;
        display = ":" + number;
        if (!window_manager)
            return;
        std::string openbox = machine_program("openbox");
        if (openbox.empty())
            return;
        /* it manages the screen once it holds the selection of screen 0; one that ends first is said why */
        std::string xprop = machine_program("xprop");
        run_options o;
        o.set_env = {"DISPLAY=" + display};
        o.timeout = patience;
        for (int tries = 0; tries < 3 && !managed; tries++) {
            /* a home of its own: no two share their caches and settings */
            wm = start_quietly({openbox, "--sm-disable"},
                               {"DISPLAY=" + display, "HOME=" + wm_log.path, "XDG_CONFIG_HOME=" + wm_log.path + "/config",
                                "XDG_CACHE_HOME=" + wm_log.path + "/cache"},
                               -1, wm_log.path + "/openbox.err");
            for (double until = monotonic_s() + patience; !managed && monotonic_s() < until;) {
                managed = run(xprop, {"-root", "_NET_SUPPORTING_WM_CHECK"}, o).out.find("window id") != std::string::npos;
                int status;
                if (!managed && waitpid(wm, &status, WNOHANG) == wm) {
                    why += "openbox ended (status " + std::to_string(status) + "): " +
                           read_file(wm_log.path + "/openbox.err") + "\n";
                    wm = -1;
                    break;
                }
                usleep(20000);
            }
            if (wm > 0)
                break; /* it runs, and does not manage the screen: no other would */
        }
    }
    static double monotonic_s()
    {
        struct timespec ts;
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec + ts.tv_nsec / 1e9;
    }
    ~x_server()
    {
        stop(wm);
        stop(pid);
    }
    pid_t pid = -1, wm = -1;
    std::string display;
    bool managed = false; /* a window manager runs */
    std::string why;      /* what became of the window managers that ended */
    temp_dir wm_log;
};

/* sway on a headless output, as uid (the test's own when it is not root), with
 * a runtime directory of its own. */
struct wayland_server {
    wayland_server(int uid, const std::string &runtime_dir) : dir(runtime_dir)
    {
        std::string sway = machine_program("sway"), setpriv = machine_program("setpriv");
        if (sway.empty() || (uid != (int)getuid() && setpriv.empty()))
            return;
        mkdir(dir.c_str(), 0700);
        if (chown(dir.c_str(), uid, uid))
            return;
        std::string config = dir + "/config";
        write_file(config, "output HEADLESS-1 resolution 1024x768\n");
        std::vector<std::string> argv = {sway, "-c", config};
        if (uid != (int)getuid())
            argv.insert(argv.begin(), {setpriv, "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(uid),
                                       "--clear-groups"});
        pid = start_quietly(argv, {"XDG_RUNTIME_DIR=" + dir, "WLR_BACKENDS=headless", "WLR_RENDERER=pixman",
                                   "WLR_LIBINPUT_NO_DEVICES=1", "WAYLAND_DISPLAY=", "DISPLAY="});
        eventually(
            [&] {
                run_result r = run("/bin/sh", {"-c", "cd \"$0\" && ls wayland-[0-9] && ls sway-ipc.*.sock", dir});
                size_t line = r.out.find('\n');
                if (r.status != 0 || line == std::string::npos)
                    return false;
                display = r.out.substr(0, line);
                ipc = dir + "/" + r.out.substr(line + 1, r.out.find('\n', line + 1) - line - 1);
                return true;
            });
    }
    ~wayland_server() { stop(pid); }
    pid_t pid = -1;
    std::string dir, display, ipc;
};

} // namespace e2e

#endif
