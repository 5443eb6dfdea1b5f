/* Each terminal that Debian packages, for real, as $TERMINAL: the window and
 * its caption, the program's arguments byte for byte, a terminal and a
 * process group of its own in the foreground, /wait and the exit code, and
 * /min and /max where the terminal has an option for them (under openbox,
 * which keeps the EWMH states). The X terminals run under Xvfb, foot on a
 * headless sway of a user who is not root, where there is no X: there a
 * terminal that needs X is passed over for one that can open a window.
 * tools/install-deps-test.sh installs them; a missing one is skipped, named. */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "desktop.h"
#include "fault_fixtures.h"
#include "harness.h"

using namespace e2e;

namespace {

struct real_terminal {
    const char *program, *package;
    bool wayland;               /* foot: on sway, else under Xvfb */
    bool minimized, maximized;  /* it has an option for the state */
    bool ends_group;            /* it ends its child's group as the window closes: the program leads its own */
    /* what it does by its own design, running the program itself too: */
    bool asks;                  /* it asks before it closes a window with a program running */
    bool keeps_killed;          /* it keeps the window of a program that a signal ended, with a word on it */
};

const real_terminal real_terminals[] = {
    {"xterm", "xterm", false, true, true, false, false, false},
    {"gnome-terminal", "gnome-terminal", false, false, true, false, false, false},
    {"konsole", "konsole", false, false, false, false, false, true},
    {"xfce4-terminal", "xfce4-terminal", false, true, true, false, false, false},
    {"alacritty", "alacritty", false, false, true, false, false, false},
    {"kitty", "kitty", false, true, true, false, true, false},
    {"urxvt", "rxvt-unicode", false, true, false, false, false, false},
    {"st", "stterm", false, false, false, false, false, false},
    {"terminator", "terminator", false, false, true, false, false, false},
    {"foot", "foot", true, false, true, true, false, false},
};

const std::vector<std::string> hostile_args = {"two words", "quote\"in", "back\\slash\\", "\\\\\"", "line\nbreak", "",
                                               "\xff\xfe not UTF-8", "tab\there", "%PATH%", "-e", "--", "$(id)"};

/* The uid the Wayland tests run as: not root (sway will not run as root), and the test's own when it is not. */
const int wayland_uid = getuid() == 0 ? 65534 : (int)getuid();

struct RealTerminal : ::testing::TestWithParam<real_terminal> {
    temp_dir tmp;
    std::string path, run_dir = tmp / "run";
    std::unique_ptr<x_server> x;
    std::unique_ptr<wayland_server> wayland;

    void SetUp() override
    {
        const real_terminal &t = GetParam();
        path = machine_program(t.program);
        if (path.empty())
            GTEST_SKIP() << t.program << " is not installed (Debian's " << t.package
                         << "; tools/install-deps-test.sh installs it)";
        if (t.wayland) {
            if (machine_program("sway").empty() || machine_program("swaymsg").empty())
                GTEST_SKIP() << "sway is not installed (Debian's sway)";
            if (wayland_uid != (int)getuid() && (machine_program("setpriv").empty() || !may_run(wayland_uid, start_exe()) ||
                                                 !may_run(wayland_uid, probe_exe())))
                GTEST_SKIP() << "no other user than root can run sway, start and the probe here (setpriv, uid "
                             << wayland_uid << ")";
            ASSERT_EQ(chown(tmp.path.c_str(), wayland_uid, wayland_uid), 0);
            wayland = std::make_unique<wayland_server>(wayland_uid, run_dir);
            ASSERT_FALSE(wayland->display.empty()) << "sway did not start";
            return;
        }
        for (const char *needed : {"Xvfb", "openbox", "xwininfo", "xprop"})
            if (machine_program(needed).empty())
                GTEST_SKIP() << needed << " is not installed";
        mkdir(run_dir.c_str(), 0700);
        x = std::make_unique<x_server>(true);
        ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
        ASSERT_TRUE(x->managed) << "openbox did not start\n" << x->why;
        if (!x->why.empty())
            std::cerr << "openbox was started again: " << x->why;
    }

    run_options env(const std::string &report, std::vector<std::string> more = {}) const
    {
        run_options o;
        o.set_env = {"PROBE_OUT=" + report, "PROBE_SLEEP=30", "XDG_RUNTIME_DIR=" + run_dir, "TERMINAL=" + path,
                     "HOME=" + tmp.path};
        if (wayland) {
            o.set_env.push_back("WAYLAND_DISPLAY=" + wayland->display);
            o.uid = wayland_uid;
        } else
            o.set_env.push_back("DISPLAY=" + x->display);
        o.set_env.insert(o.set_env.end(), more.begin(), more.end());
        o.unset_env = {"KIVODEBUG", "PATHEXT", "DBUS_SESSION_BUS_ADDRESS", "SESSION_MANAGER", "XDG_CONFIG_HOME",
                       "XDG_DATA_HOME"};
        o.timeout = 40;
        return o;
    }

    /* start [options] /wait /unix <probe> args, through a session bus of its own for gnome-terminal's server */
    run_result start(const std::vector<std::string> &options, const std::vector<std::string> &args,
                     const run_options &o) const
    {
        std::vector<std::string> words = options;
        words.insert(words.end(), {"/wait", "/unix", probe_exe()});
        words.insert(words.end(), args.begin(), args.end());
        return run_in_terminal(words, o);
    }

    /* start <words>, again where the terminal fell to its own start-up race: terminator walks every process
     * and ends with 1 when one of them ends under it, which a busy machine's other tests make likely */
    run_result run_in_terminal(std::vector<std::string> words, const run_options &o) const
    {
        if (std::string(GetParam().program) == "gnome-terminal")
            words.insert(words.begin(), {"--", start_exe()});
        for (int attempt = 1;; attempt++) {
            run_result r = std::string(GetParam().program) == "gnome-terminal"
                               ? run(machine_program("dbus-run-session"), words, o)
                               : run_start(words, o);
            if (attempt == 3 || r.err.find("psutil.NoSuchProcess") == std::string::npos)
                return r;
        }
    }

    std::string client(const std::string &program, const std::vector<std::string> &args) const
    {
        run_options o;
        if (wayland) {
            o.set_env = {"SWAYSOCK=" + wayland->ipc, "XDG_RUNTIME_DIR=" + run_dir};
            o.uid = wayland_uid;
        } else
            o.set_env = {"DISPLAY=" + x->display};
        return run(machine_program(program), args, o).out;
    }

    /* The window whose caption is the title (some terminals append their own name: "title — Konsole"), or "". */
    std::string window_captioned(const std::string &title) const
    {
        if (wayland) {
            std::string tree = client("swaymsg", {"-t", "get_tree"});
            return tree.find("\"name\": \"" + title + "\"") != std::string::npos ? title : "";
        }
        std::string tree = client("xwininfo", {"-root", "-tree"});
        for (const char *end : {"\": (", " \xe2\x80\x94 ", " - "}) {
            size_t at = tree.find(" \"" + title + end);
            if (at != std::string::npos) {
                size_t start = tree.rfind("0x", at);
                return tree.substr(start, at - start);
            }
        }
        return "";
    }

    bool maximized(const std::string &id) const
    {
        std::string state = client("xprop", {"-id", id, "_NET_WM_STATE"}), geometry = client("xwininfo", {"-id", id});
        if (state.find("_NET_WM_STATE_MAXIMIZED_VERT") != std::string::npos &&
            state.find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos)
            return true;
        size_t w = geometry.find("Width: "), h = geometry.find("Height: ");
        return w != std::string::npos && h != std::string::npos && atoi(geometry.c_str() + w + 7) >= 1000 &&
               atoi(geometry.c_str() + h + 8) >= 700;
    }

    bool minimized(const std::string &id) const
    {
        return client("xprop", {"-id", id, "WM_STATE"}).find("window state: Iconic") != std::string::npos;
    }

    void screenshot(const std::string &name) const
    {
        if (!x)
            return;
        mkdir("artifacts", 0755);
        std::string xwd = "artifacts/" + name + ".xwd";
        client("xwd", {"-root", "-silent", "-out", xwd});
        if (!machine_program("convert").empty() &&
            run(machine_program("convert"), {xwd, "artifacts/" + name + ".png"}).status == 0)
            unlink(xwd.c_str());
    }
};

/* A window started in a thread and ended by SIGTERM to its program: start's exit code says so. */
struct window_run {
    std::string report;
    run_result result;
    std::thread waiter;
    int program = 0;

    bool up(const std::function<bool()> &shown)
    {
        bool ok = eventually([&] { return access(report.c_str(), F_OK) == 0 && shown(); });
        program = atoi(read_probe(report).get("pid").c_str());
        return ok;
    }
    void end()
    {
        if (program > 0)
            kill(program, SIGTERM);
        if (waiter.joinable())
            waiter.join();
    }
    ~window_run() { end(); }
};

TEST_P(RealTerminal, CaptionArgumentsTerminalAndExitCodeThenTheShowStates)
{
    const real_terminal &t = GetParam();
    const std::string caption = std::string("Caption of ") + t.program;
    window_run main;
    main.report = tmp / "report";
    main.waiter = std::thread([&] { main.result = start({"\"" + caption + "\""}, hostile_args, env(main.report)); });
    bool shown = main.up([&] { return !window_captioned(caption).empty(); });
    screenshot(std::string("terminal_") + t.program);
    EXPECT_TRUE(shown) << "no window captioned \"" << caption << "\":\n"
                       << (wayland ? client("swaymsg", {"-t", "get_tree"}) : client("xwininfo", {"-root", "-tree"}));
    probe_report p = read_probe(main.report);
    std::vector<std::string> expected = {probe_exe()};
    expected.insert(expected.end(), hostile_args.begin(), hostile_args.end());
    EXPECT_EQ(p.args(), expected);
    EXPECT_EQ(p.get("ctty").rfind("/dev/pts/", 0), 0u) << p.get("ctty");
    EXPECT_EQ(p.get("tty"), p.get("ctty"));
    EXPECT_EQ(p.get("foreground"), "1");
    /* The terminal's own child in the foreground: the program in the host's place, where the system tells a
     * process's end to others than its parent; else the host's child in the host's group, or, for a
     * terminal that ends that group as it closes, leading a group of its own. */
    std::string parent = proc(atoi(p.get("ppid").c_str())).comm;
    if (parent != "kivo-conhost")
        EXPECT_EQ(p.get("pgid"), p.get("pid")) << "the program in the host's place does not lead its group";
    else if (t.ends_group)
        EXPECT_EQ(p.get("pgid"), p.get("pid")) << "the program does not lead a process group of its own";
    else
        EXPECT_EQ(p.get("pgid"), p.get("ppid")) << "the program is not in the host's process group";
    main.end();
    EXPECT_EQ(main.result.status, 128 + SIGTERM) << main.result.out << main.result.err;
    if (!t.keeps_killed || parent == "kivo-conhost") {
        EXPECT_TRUE(eventually([&] { return window_captioned(caption).empty(); })) << "the window stays";
    }

    if (wayland || (!t.minimized && !t.maximized))
        return;
    /* both at once: each only where there is an option for it */
    window_run min, max;
    min.report = tmp / "min";
    max.report = tmp / "max";
    if (t.minimized)
        min.waiter = std::thread([&] { min.result = start({"\"Minimized\"", "/min"}, {}, env(min.report)); });
    if (t.maximized)
        max.waiter = std::thread([&] { max.result = start({"\"Maximized\"", "/max"}, {}, env(max.report)); });
    if (t.minimized) {
        EXPECT_TRUE(min.up([&] {
            std::string id = window_captioned("Minimized");
            return !id.empty() && minimized(id);
        })) << "not minimized: " << client("xprop", {"-id", window_captioned("Minimized")});
    }
    if (t.maximized) {
        EXPECT_TRUE(max.up([&] {
            std::string id = window_captioned("Maximized");
            return !id.empty() && maximized(id);
        })) << "not maximized: " << client("xwininfo", {"-id", window_captioned("Maximized")})
            << client("xprop", {"-id", window_captioned("Maximized"), "_NET_WM_STATE"});
    }
}

/* Closing the window as its user does (the window manager's close, by wmctrl; on sway, swaymsg kill) is
 * closing it with the program run by the terminal itself: no question where the terminal alone asks none,
 * the program gets the hang-up (start /wait returns 129), and nothing of the window stays. */
TEST_P(RealTerminal, ClosingTheWindowIsClosingItWithTheProgramRunByTheTerminal)
{
    const real_terminal &t = GetParam();
    if (t.asks)
        GTEST_SKIP() << t.program << " asks in its window before it closes one with a program running, as it "
                     << "does when it runs the program itself (README)";
    if (!wayland && machine_program("wmctrl").empty())
        GTEST_SKIP() << "wmctrl is not installed (Debian's wmctrl; tools/install-deps-test.sh installs it)";
    const std::string caption = std::string("Closed ") + t.program;
    window_run w;
    w.report = tmp / "closed";
    w.waiter = std::thread([&] { w.result = start({"\"" + caption + "\""}, {}, env(w.report)); });
    std::string id;
    ASSERT_TRUE(w.up([&] { return !(id = window_captioned(caption)).empty(); })) << "no window captioned " << caption;
    /* the terminal: the program's parent, or the host's (the program is the host's child) */
    int terminal = atoi(read_probe(w.report).get("ppid").c_str()), host = 0;
    if (proc(terminal).comm == "kivo-conhost") {
        host = terminal;
        terminal = proc(host).ppid;
    }
    if (wayland)
        client("swaymsg", {"[title=\"" + caption + "\"] kill"});
    else
        client("wmctrl", {"-i", "-c", id});
    w.waiter.join();
    w.program = 0;
    EXPECT_EQ(w.result.status, 128 + SIGHUP) << "the program was not hung up as the window closed\n"
                                             << w.result.out << w.result.err;
    /* no window is left on the desktop, the terminal's question or any other */
    EXPECT_TRUE(eventually([&] {
        return wayland ? client("swaymsg", {"-t", "get_tree"}).find("\"pid\":") == std::string::npos
                       : client("wmctrl", {"-l"}).empty();
    })) << (wayland ? client("swaymsg", {"-t", "get_tree"}) : client("wmctrl", {"-l"}));
    if (host) {
        EXPECT_TRUE(eventually([&] { return !running(host); })) << "the console host stays";
    }
    EXPECT_TRUE(eventually([&] { return !running(terminal); })) << "the terminal stays: " << proc(terminal).comm;
}

/* The same with start alone: the user's shell (bash, which makes a group of its own for its job control)
 * in the window is closed as the terminal closes it running the shell itself. That takes the shell in the
 * host's place, the terminal's own child: where the system cannot tell others the end of a process, the
 * shell is the host's child, and a terminal that asks when the foreground group is not its child's asks. */
TEST_P(RealTerminal, ClosingAShellsWindowIsClosingItWithTheShellRunByTheTerminal)
{
    const real_terminal &t = GetParam();
    if (t.asks)
        GTEST_SKIP() << t.program << " asks in its window before it closes one with a program running (README)";
    std::string bash = machine_program("bash");
    if (bash.empty() || (!wayland && machine_program("wmctrl").empty()))
        GTEST_SKIP() << "bash or wmctrl is not installed (tools/install-deps-test.sh installs them)";
    /* the shell says its pid, then is bash with job control */
    std::string shell = tmp / "shell", pid_file = tmp / "shell.pid";
    write_file(shell, "#!/bin/sh\necho $$ > \"" + pid_file + "\"\nexec \"" + bash + "\" --norc \"$@\"\n", 0755);
    const std::string caption = std::string("Shell in ") + t.program;
    run_options o = env(tmp / "unused", {"SHELL=" + shell});
    run_result r;
    std::thread waiter([&] { r = run_in_terminal({"\"" + caption + "\"", "/wait"}, o); });
    std::string id;
    int pid = 0;
    bool up = eventually([&] {
        pid = access(pid_file.c_str(), F_OK) ? 0 : atoi(read_file(pid_file).c_str());
        return pid > 0 && proc(pid).comm == "bash" && !(id = window_captioned(caption)).empty();
    });
    if (!up && pid > 0)
        kill(pid, SIGKILL);
    if (!up) {
        waiter.join();
        FAIL() << "no shell in a window captioned " << caption << "\n" << r.err;
    }
    bool in_place = proc(proc(pid).ppid).comm != "kivo-conhost";
    if (wayland)
        client("swaymsg", {"[title=\"" + caption + "\"] kill"});
    else
        client("wmctrl", {"-i", "-c", id});
    bool closed = eventually([&] { return !running(pid); });
    if (!closed)
        kill(pid, SIGKILL);
    waiter.join();
    if (!in_place && !closed)
        GTEST_SKIP() << "the system tells no one but its parent the end of a process: the shell is the host's "
                     << "child, and " << t.program << " asked before it closed the window";
    EXPECT_TRUE(closed) << "the shell runs on: the terminal asked before it closed the window";
    /* as the host's child, the shell may meet the end of its input before the hang-up we pass on */
    if (in_place) {
        EXPECT_EQ(r.status, 128 + SIGHUP) << r.out << r.err;
    }
    EXPECT_TRUE(eventually([&] {
        return wayland ? client("swaymsg", {"-t", "get_tree"}).find("\"pid\":") == std::string::npos
                       : client("wmctrl", {"-l"}).empty();
    })) << (wayland ? client("swaymsg", {"-t", "get_tree"}) : client("wmctrl", {"-l"}));
}

INSTANTIATE_TEST_SUITE_P(Terminals, RealTerminal, ::testing::ValuesIn(real_terminals),
                         [](const ::testing::TestParamInfo<real_terminal> &info) {
                             std::string name;
                             for (const char *c = info.param.program; *c; c++)
                                 name += isalnum((unsigned char)*c) ? *c : '_';
                             return name;
                         });

/* A Wayland session without X: $TERMINAL and the alternative name X
 * terminals (said once at the warn class), and the list's X terminals are
 * passed over; foot opens the window. */
TEST(WaylandSession, AnXTerminalIsPassedOverForOneThatCanOpenAWindow)
{
    for (const char *needed : {"sway", "swaymsg", "foot", "xterm"})
        if (machine_program(needed).empty())
            GTEST_SKIP() << needed << " is not installed";
    if (wayland_uid != (int)getuid() && (machine_program("setpriv").empty() || !may_run(wayland_uid, start_exe())))
        GTEST_SKIP() << "no other user than root can run sway and start here (setpriv, uid " << wayland_uid << ")";
    temp_dir tmp;
    ASSERT_EQ(chown(tmp.path.c_str(), wayland_uid, wayland_uid), 0);
    wayland_server sway(wayland_uid, tmp / "run");
    ASSERT_FALSE(sway.display.empty()) << "sway did not start";
    std::string bin = tmp / "bin";
    mkdir(bin.c_str(), 0755);
    for (auto [name, target] : {std::pair<std::string, std::string>{"xterm", "xterm"},
                                {"x-terminal-emulator", "xterm"}, {"urxvt", "xterm"}, {"foot", "foot"}})
        ASSERT_EQ(symlink(machine_program(target).c_str(), (bin + "/" + name).c_str()), 0);

    run_options o;
    std::string report = tmp / "report";
    o.set_env = {"PROBE_OUT=" + report, "PROBE_EXIT=9", "XDG_RUNTIME_DIR=" + sway.dir, "WAYLAND_DISPLAY=" + sway.display,
                 "TERMINAL=xterm", "PATH=" + bin, "HOME=" + tmp.path, "KIVODEBUG=warn+process"};
    o.unset_env = {"DISPLAY", "PATHEXT"};
    o.uid = wayland_uid;
    run_result r = run_start({"\"On Wayland\"", "/wait", "/unix", probe_exe()}, o);
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    probe_report p = read_probe(report);
    EXPECT_EQ(p.get("ctty").rfind("/dev/pts/", 0), 0u) << "the program did not run in a window";
    std::vector<std::string> warned = debug_lines(r.err, "warn:process:");
    ASSERT_EQ(warned.size(), 2u) << r.err;
    EXPECT_NE(warned[0].find("$TERMINAL (xterm) is xterm, which cannot open a window without an X display"),
              std::string::npos);
    EXPECT_NE(warned[1].find("x-terminal-emulator (x-terminal-emulator) is xterm"), std::string::npos);
}

} // namespace
