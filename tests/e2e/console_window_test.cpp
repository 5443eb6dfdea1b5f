/* A console of its own is a terminal window of its own: start without /b on a
 * desktop. With a real X server (Xvfb) and a real xterm, both started by the
 * test: the window, its caption and show state, what the program in it
 * received, the wait, the exit code and the kill-on-close job across it. With
 * fake terminals (scripts given as $TERMINAL or found along PATH, which run
 * the host without a window) and a display nobody serves: each terminal's
 * argument form, the failures of each step, and the desktop applications that
 * run in a terminal. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <thread>

#include "command_lines.h"
#include "desktop.h"
#include "harness.h"
#include "internal/hosted.h"

extern char **environ;

using namespace e2e;

namespace {

// Runs start as a child process and judges it by its exit code, its output and the report that a
// probe program writes about itself. ConsoleTest holds the temporary directory and builds the
// environment; ConsoleRoute adds script terminals that log their call, ConsoleWindow a private X
// server and queries about its windows. Results travel through files: PROBE_OUT names the report
// that seen() reads, FAKE_TERMINAL_LOG the call that terminal_call() splits. Since both files
// outlast a single start, a test that starts several times removes them where an old one could
// pass for a new one. A sleeping probe is ended through the pid in its report.
const char unserved_display[] = "DISPLAY=nowhere.invalid:0";
const char terminal_failed_text[] = "The terminal window did not start the program.";
const char no_terminal_text[] = "No terminal is available to run the program in.";

/* The console host beside the running start (start.exe: beside its runner). */
std::string host_exe()
{
    std::string start = start_exe();
    // The directory is what stands before the last slash: /b/start leads to /b/kivo-conhost.
    return native_or_start_exe(start.substr(0, start.rfind('/')) + "/kivo-conhost", beside_the_runner("kivo-conhost"));
}

// Splits at NUL, which ends a word and does not separate two: "a", NUL, NUL gives "a" and an empty
// word, with nothing added after the last NUL. Empty arguments thus stay visible to the tests.
std::vector<std::string> nul_separated(const std::string &data)
{
    std::vector<std::string> words;
    for (size_t at = 0; at < data.size();) {
        size_t end = data.find('\0', at);
        // Without a closing NUL end is npos; the length is then larger than what is left and
        // substr stops at the end of the data.
        words.push_back(data.substr(at, end - at));
        at = end == std::string::npos ? data.size() : end + 1;
    }
    return words;
}

// Brackets keep empty arguments and spaces apart in failure messages: "a b" and an empty string
// print as [a b][].
std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (auto &a : v)
        s += "[" + a + "]";
    return s;
}

// -A lists hidden entries too but leaves out . and .., so a stray dot file counts. A failing ls,
// as for a missing directory, gives false and not "empty".
bool empty_dir(const std::string &path)
{
    run_result r = run("/bin/ls", {"-A", path});
    return r.status == 0 && r.out.empty();
}

int reported_pid(const std::string &report) { return atoi(read_probe(report).get("pid").c_str()); }

/* Kills the program that wrote the report, if one did. */
void kill_reported(const std::string &report)
{
    int pid = reported_pid(report);
    if (pid > 0 && running(pid))
        kill(pid, SIGKILL);
}

/* Kills the program started to write the report, once it has (a window can be
 * shown before its program runs); true once it has ended. */
bool end_reported(const std::string &report)
{
    int pid = 0;
    if (!eventually([&] { return (pid = reported_pid(report)) > 0; }))
        return false;
    kill(pid, SIGKILL);
    return eventually([&] { return !running(pid); });
}

/* What a console start is given by every test: its report, a private runtime
 * directory for the host's socket. */
struct ConsoleTest : ::testing::Test {
    // Must stay the first member: the paths below are built from it, and members are initialised
    // in the order of their declaration.
    temp_dir tmp;
    std::string report = tmp / "report", run_dir = tmp / "run";

    // Mode 0700 because a runtime directory has to belong to its user alone.
    void SetUp() override { mkdir(run_dir.c_str(), 0700); }
    // Ends a probe that is still sleeping after its test. It knows just the default report, so a
    // test that sends PROBE_OUT elsewhere has to end those programs itself.
    void TearDown() override { kill_reported(report); }

    /* The variables every start gets, more of them over those ("NAME=value", a later one of a name wins). */
    run_options env(const std::vector<std::string> &more) const
    {
        run_options o;
        o.set_env = {"PROBE_OUT=" + report, "XDG_RUNTIME_DIR=" + run_dir};
        for (auto &m : more) {
            // The name keeps its '=', so that TERM= replaces TERM=x but leaves TERMINAL=xterm
            // alone. Entries need that '=': without one find gives npos, the name becomes empty
            // and matches the whole list.
            std::string name = m.substr(0, m.find('=') + 1);
            std::erase_if(o.set_env, [&](const std::string &e) { return e.rfind(name, 0) == 0; });
            o.set_env.push_back(m);
        }
        // Values from the tester's own session would change the choice of terminal, the traces or
        // the search for the target. Tests that want one of them pass it through more.
        o.unset_env = {"TERMINAL", "KIVODEBUG", "PATHEXT"};
        o.timeout = 40;
        return o;
    }
    probe_report seen() const { return read_probe(report); }
    // The file's existence stands for "the program ran", which holds only if no earlier start in
    // the same test left one.
    bool reported() const { return access(report.c_str(), F_OK) == 0; }
};

/* ---- fake terminals, no display server ---- */

/* Writes down how it was called (its name, then its arguments), then runs
 * the command it was given: everything from our host on. FAKE_TERMINAL makes
 * it fail, hang, end at once as if a server of its own had taken the window
 * (and run nothing), wait for a go file before it runs the host, hand the
 * command to a "server" and end at once, or first run a host of its own that
 * presents a wrong token. FAKE_TERMINAL_LITTER makes it start a sleep of its own first,
 * FAKE_TERMINAL_SAYS write its words (printf's %b) to its standard error (or to
 * FAKE_TERMINAL_SAYS_TO: 1, its output). */
const char fake_terminal[] = R"(#!/bin/sh
printf '%s\0' "${0##*/}" "$@" > "$FAKE_TERMINAL_LOG"
[ -n "$FAKE_TERMINAL_SAYS" ] && printf '%b' "$FAKE_TERMINAL_SAYS" >&"${FAKE_TERMINAL_SAYS_TO:-2}"
echo $$ > "$FAKE_TERMINAL_LOG.pid"
export TERM=fake-terminal
if [ -n "$FAKE_TERMINAL_LITTER" ]; then
    /bin/sleep 600 &
    echo $! > "$FAKE_TERMINAL_LOG.litter"
fi
case "$FAKE_TERMINAL" in
fail) exit 3 ;;
hang) exec /bin/sleep 30 ;;
handover) exit 0 ;;
slow) while [ ! -e "$FAKE_TERMINAL_LOG.go" ]; do /bin/sleep 0.02; done ;;
esac
while [ $# -gt 0 ]; do
    case "$1" in
    */kivo-conhost)
        if [ "$FAKE_TERMINAL" = impostor ]; then
            fake=$(/bin/mktemp -d)
            /bin/ln -s "$2" "$fake/host"
            printf 0123456789abcdef0123456789abcdef > "$fake/token"
            /bin/chmod 600 "$fake/token"
            "$1" "$fake/host" 2>/dev/null
            echo $? > "$FAKE_TERMINAL_LOG.impostor"
            /bin/rm -rf "$fake"
        fi
        if [ "$FAKE_TERMINAL" = server ]; then
            "$@" &
            exit 0
        fi
        exec "$@" ;;
    esac
    shift
done
exit 4
)";

// Covers the choice and call of a terminal without opening a window. The terminals are copies of
// one script, which logs its call and then runs the host, so the rest of the path up to the probe
// is the real one.
struct ConsoleRoute : ConsoleTest {
    std::string bin = tmp / "bin", log = tmp / "terminal.log";

    void SetUp() override
    {
        ConsoleTest::SetUp();
        mkdir(bin.c_str(), 0755);
    }
    // The script logs the name it was called by, so copies under different names can be told apart
    // in the log. An empty dir means bin.
    void add_terminal(const std::string &name, const std::string &dir = "") const
    {
        write_file((dir.empty() ? bin : dir) + "/" + name, fake_terminal, 0755);
    }
    run_options fake_env(std::vector<std::string> more) const
    {
        // Put in front so that the caller's entries win in env: a case with DISPLAY= or a PATH of
        // its own replaces these. PATH holds nothing but bin, which keeps terminals installed on
        // the machine out of the search.
        more.insert(more.begin(), {unserved_display, "PATH=" + bin, "FAKE_TERMINAL_LOG=" + log});
        run_options o = env(more);
        // A tester's Wayland session must not count as the graphical session here; the case that
        // needs one names it in more.
        o.unset_env.push_back("WAYLAND_DISPLAY");
        return o;
    }
    /* start <options> <probe> <args> */
    run_result start_probe(std::vector<std::string> options, const std::vector<std::string> &args,
                           const run_options &o) const
    {
        // The target ends start's options, so the order has to be options, probe, then the probe's
        // arguments.
        options.push_back(dos_name(probe_exe()));
        options.insert(options.end(), args.begin(), args.end());
        return run_start(options, o);
    }
    // The script opens its log with >, so this is the latest call and not a history of them.
    std::vector<std::string> terminal_call() const { return nul_separated(read_file(log)); }
    // Tells about the latest start only if the log was removed before it.
    bool terminal_ran() const { return access(log.c_str(), F_OK) == 0; }
};

TEST_F(ConsoleRoute, EachTerminalIsCalledInItsOwnForm)
{
    const std::string probe = probe_exe();
    const struct {
        std::vector<std::string> fakes;                         /* copies of the fake terminal in bin */
        std::vector<std::pair<std::string, std::string>> links; /* name -> target, in bin */
        std::vector<std::string> env;
        std::vector<std::string> options;
        std::string called;             /* the name the terminal was called by */
        std::vector<std::string> words; /* its arguments before our host */
    } cases[] = {
        {{"xterm"}, {}, {"TERMINAL=xterm"}, {"\"T\"", "/max"}, "xterm", {"-T", "T", "-maximized", "-e"}},
        {{"xterm"}, {}, {"TERMINAL=xterm"}, {}, "xterm", {"-T", probe, "-e"}},
        {{"gnome-terminal"}, {}, {"TERMINAL=gnome-terminal"}, {"\"T\"", "/max"}, "gnome-terminal",
         {"--maximize", "--wait", "--"}},
        {{"xfce4-terminal"}, {}, {"TERMINAL=xfce4-terminal"}, {"\"T\"", "/min"}, "xfce4-terminal",
         {"-T", "T", "--minimize", "--disable-server", "-x"}},
        {{"kitty"}, {}, {"TERMINAL=kitty"}, {"\"T\"", "/min"}, "kitty", {"--title", "T", "--start-as=minimized"}},
        {{"foot"}, {}, {"TERMINAL=foot", "WAYLAND_DISPLAY=wayland-nowhere"}, {"\"T\"", "/max"}, "foot",
         {"--title=T", "--maximized", "--"}},
        {{"wezterm"}, {}, {"TERMINAL=wezterm"}, {"\"T\"", "/max"}, "wezterm", {"start", "--always-new-process", "--"}},
        {{"konsole"}, {}, {"TERMINAL=konsole"}, {"\"T\"", "/max"}, "konsole", {"-p", "LocalTabTitleFormat=%w", "-e"}},
        {{"alacritty"}, {}, {"TERMINAL=alacritty"}, {"\"T\"", "/max"}, "alacritty",
         {"-T", "T", "-o", "window.startup_mode=Maximized", "-e"}},
        {{"alacritty"}, {}, {"TERMINAL=alacritty"}, {"\"T\"", "/min"}, "alacritty", {"-T", "T", "-e"}},
        {{"urxvt"}, {}, {"TERMINAL=urxvt"}, {"\"T\"", "/min"}, "urxvt", {"-title", "T", "-iconic", "-e"}},
        {{"st"}, {}, {"TERMINAL=st"}, {"\"T\""}, "st", {"-t", "T", "-e"}},
        {{"terminator"}, {}, {"TERMINAL=terminator"}, {"\"T\"", "/max"}, "terminator", {"-T", "T", "-m", "-x"}},
        /* $TERMINAL: an unknown program gets -e; a link is known by what it leads to */
        {{"myterm"}, {}, {"TERMINAL=myterm"}, {"\"T\""}, "myterm", {"-e"}},
        {{"xterm"}, {{"myterm", "xterm"}}, {"TERMINAL=myterm"}, {"\"T\""}, "myterm", {"-T", "T", "-e"}},
        {{"konsole"}, {}, {"TERMINAL=nosuch"}, {"\"T\""}, "konsole", {"-p", "LocalTabTitleFormat=%w", "-e"}},
        /* without $TERMINAL: xdg-terminal-exec, then the alternative, then the first well-known one */
        {{"xdg-terminal-exec", "xterm"}, {}, {}, {"\"T\"", "/max"}, "xdg-terminal-exec", {}},
        {{"st"}, {{"x-terminal-emulator", "st"}}, {}, {"\"T\""}, "x-terminal-emulator", {"-t", "T", "-e"}},
        {{"gnome-terminal.wrapper", "gnome-terminal"}, {{"x-terminal-emulator", "gnome-terminal.wrapper"}}, {},
         {"\"T\"", "/max"}, "gnome-terminal", {"--maximize", "--wait", "--"}},
        {{"weirdterm"}, {{"x-terminal-emulator", "weirdterm"}}, {}, {"\"T\""}, "x-terminal-emulator",
         {"-T", "T", "-e"}},
        {{"kitty", "konsole"}, {}, {}, {"\"T\""}, "konsole", {"-p", "LocalTabTitleFormat=%w", "-e"}},
        /* a Wayland session without X: only what can open a window there, whoever names it */
        {{"xterm", "foot"}, {}, {"WAYLAND_DISPLAY=wayland-nowhere", "DISPLAY="}, {"\"T\""}, "foot", {"--title=T", "--"}},
        {{"xterm", "foot"}, {}, {"WAYLAND_DISPLAY=wayland-nowhere", "DISPLAY=", "TERMINAL=xterm"}, {"\"T\""}, "foot",
         {"--title=T", "--"}},
        {{"lxterm", "foot"}, {{"x-terminal-emulator", "lxterm"}}, {"WAYLAND_DISPLAY=wayland-nowhere", "DISPLAY="},
         {"\"T\""}, "foot", {"--title=T", "--"}},
        {{"konsole", "alacritty"}, {}, {"WAYLAND_DISPLAY=wayland-nowhere", "DISPLAY="}, {"\"T\""}, "alacritty",
         {"-T", "T", "-e"}},
        {{"konsole", "alacritty"}, {}, {"WAYLAND_DISPLAY=wayland-nowhere", "DISPLAY=", "QT_QPA_PLATFORM=wayland"},
         {"\"T\""}, "konsole", {"-p", "LocalTabTitleFormat=%w", "-e"}},
        /* an X session: foot is no choice */
        {{"foot", "alacritty"}, {}, {"TERMINAL=foot"}, {"\"T\""}, "alacritty", {"-T", "T", "-e"}},
    };
    int n = 0;
    for (auto &c : cases) {
        std::string dir = bin + "/" + std::to_string(n++);
        mkdir(dir.c_str(), 0755);
        for (auto &f : c.fakes)
            add_terminal(f, dir);
        for (auto &l : c.links)
            ASSERT_EQ(symlink(l.second.c_str(), (dir + "/" + l.first).c_str()), 0);
        std::vector<std::string> env = c.env;
        env.insert(env.begin(), "PATH=" + dir);
        run_options o = fake_env(env);
        unlink(log.c_str());
        std::vector<std::string> options = c.options;
        options.push_back("/wait");
        run_result r = start_probe(options, {"x"}, o);
        std::string what = c.called + " " + joined(c.options);
        ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
        EXPECT_EQ(seen().args(), (std::vector<std::string>{probe, "x"})) << what;

        /* the host and its socket, and no token: it lies beside the socket, for our user alone */
        std::vector<std::string> call = terminal_call();
        ASSERT_EQ(call.size(), c.words.size() + 3) << what << ": " << joined(call);
        EXPECT_EQ(call[0], c.called);
        EXPECT_EQ(std::vector<std::string>(call.begin() + 1, call.end() - 2), c.words) << what;
        EXPECT_EQ(call[call.size() - 2], host_exe());
        EXPECT_EQ(call.back().rfind(run_dir + "/kivo-console-", 0), 0u) << call.back();
        EXPECT_EQ(call.back().substr(call.back().rfind('/')), "/host");
        EXPECT_TRUE(empty_dir(run_dir)) << "the socket is left behind";
    }
}

// Two environments meet in the window: start's variables have to reach the program, yet those the
// terminal sets for itself must win. The argument lists are run one by one through terminal, host
// and program, and must arrive unchanged.
TEST_F(ConsoleRoute, ProgramGetsItsArgumentsEnvironmentDirectoryAndPriorityFromStart)
{
    add_terminal("xterm");
    std::string work = tmp / "work";
    mkdir(work.c_str(), 0755);
    // TERM is given a value that the script replaces by fake-terminal, which shows whose value
    // reached the program. PROBE_ENV names the variables that the probe puts into its report as
    // env:NAME.
    run_options o = fake_env({"TERMINAL=xterm", "TERM=start-terminal", "FOO=bar", "PROBE_ENV=TERM,FOO"});
    std::vector<std::vector<std::string>> vectors;
    for (auto &c : tables::worked_command_lines())
        vectors.push_back(c.args);
    for (auto &v : tables::generated_argument_vectors(30))
        vectors.push_back(v);
    for (auto &args : vectors) {
        run_result r = start_probe({"/low", "/d", dos_name(work), "/wait"}, args, o);
        ASSERT_EQ(r.status, 0) << joined(args) << r.out << r.err;
        probe_report p = seen();
        auto got = p.args();
        // Guards the begin() + 1 below, which skips the program's own name.
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), args) << joined(args);
        EXPECT_EQ(p.get("cwd"), work);
        // 19 is the weakest nice value on Linux, the counterpart of the idle priority class that
        // /low asks for.
        EXPECT_EQ(p.get("nice"), "19");
        EXPECT_EQ(p.get("env:FOO"), "bar");
        EXPECT_EQ(p.get("env:TERM"), "fake-terminal") << "the terminal's own variables are the window's";
        EXPECT_NE(p.get("ppid"), std::to_string(r.pid)) << "the host, not start, is the program's parent";
    }
}

TEST_F(ConsoleRoute, WaitPassesTheProgramsExitCodeOnAndWithoutWaitStartReturnsAtOnce)
{
    add_terminal("xterm");
    const struct {
        const char *env;
        int status;
        const char *terminal;
    } cases[] = {{"PROBE_EXIT=7", 7, ""},           {"PROBE_EXIT=255", 255, ""}, {"PROBE_SIGNAL=9", 128 + 9, ""},
                 {"PROBE_SIGNAL=15", 128 + 15, ""}, {"PROBE_EXIT=7", 7, "server"}};
    for (auto &c : cases) {
        run_result r =
            start_probe({"/wait"}, {}, fake_env({"TERMINAL=xterm", c.env, std::string("FAKE_TERMINAL=") + c.terminal}));
        EXPECT_EQ(r.status, c.status) << c.env << r.out << r.err;
        EXPECT_EQ(r.out, "");
    }

    unlink(report.c_str());
    run_result r = start_probe({}, {}, fake_env({"TERMINAL=xterm", "PROBE_SLEEP=30"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(eventually([&] { return reported(); }));
    EXPECT_TRUE(running(atoi(seen().get("pid").c_str()))) << "the program ended with start";
}

/* start_faults gives a terminal this long to run the host (tests/faults/fault_deadline.cpp), not 10 s. */
const char short_deadline[] = "KIVO_FAULT_HOST_WAIT_MS=400";

TEST_F(ConsoleRoute, FailedStepsAreStartFailuresThatNameTheTerminalAndLeaveNothingRunning)
{
    add_terminal("xterm");
    /* the alternative, a link to a terminal of another name: the failure names what it is */
    add_terminal("realterm");
    ASSERT_EQ(symlink("realterm", (bin + "/x-terminal-emulator").c_str()), 0);
    const std::string says = "FAKE_TERMINAL_SAYS=starting\\n\\033[31mError:\\033[0m cannot open display :9\\n\\n";
    write_file(bin + "/junkterm", "MZ" + std::string(100, '\x01'), 0755);
    std::string script = tmp / "script";
    write_file(script, "#!/nonexistent/interpreter\n", 0755);
    const std::string xterm = bin + "/xterm";
    const struct {
        std::vector<std::string> env;
        std::string target; /* "" for the probe */
        bool faults;        /* run by start_faults, with the short deadline */
        std::string text, said;
    } cases[] = {
        {{"TERMINAL=xterm", "FAKE_TERMINAL=fail"}, "", false, terminal_failed_text,
         "err:process:window_started the terminal " + xterm + " exited with 3 before it ran the console host\n"},
        {{"TERMINAL=xterm", "FAKE_TERMINAL=fail", "FAKE_TERMINAL_LITTER=1"}, "", false, terminal_failed_text,
         " exited with 3 before it ran the console host\n"},
        /* its own last line of error output, without its colours */
        {{"TERMINAL=xterm", "FAKE_TERMINAL=fail", says}, "", false, terminal_failed_text,
         "err:process:window_started the terminal " + xterm +
             " exited with 3 before it ran the console host: Error: cannot open display :9\n"},
        {{"FAKE_TERMINAL=fail"}, "", false, terminal_failed_text,
         "err:process:window_started the terminal " + bin + "/realterm (" + bin +
             "/x-terminal-emulator) exited with 3 before it ran the console host\n"},
        {{"FAKE_TERMINAL=fail", "FAKE_TERMINAL_SAYS=You need X\\n", "FAKE_TERMINAL_SAYS_TO=1"}, "", false,
         terminal_failed_text, "/x-terminal-emulator) exited with 3 before it ran the console host: You need X\n"},
        {{"TERMINAL=junkterm"}, "", false, terminal_failed_text,
         "err:process:window_started the terminal " + bin + "/junkterm could not be executed (error 193)\n"},
        /* the program cannot be executed: the host reports why, as the direct route would */
        {{"TERMINAL=xterm", "KIVODEBUG=trace+process"}, script, false, "Bad EXE format for " + dos_name(script) + ".",
         "-> FALSE, error 193\n"},
        {{"TERMINAL=xterm", "FAKE_TERMINAL=hang", "FAKE_TERMINAL_LITTER=1", short_deadline}, "", true,
         terminal_failed_text,
         "err:process:window_started the terminal " + xterm + " did not run the console host within 400 ms\n"},
        {{"TERMINAL=xterm", "FAKE_TERMINAL=handover", "FAKE_TERMINAL_LITTER=1", short_deadline}, "", true,
         terminal_failed_text, " did not run the console host within 400 ms\n"},
        {{"TERMINAL=xterm", "FAKE_TERMINAL=hang", "FAKE_TERMINAL_SAYS=still starting\\n", short_deadline}, "", true,
         terminal_failed_text, " did not run the console host within 400 ms: still starting\n"},
    };
    for (auto &c : cases) {
        for (auto f : {log, log + ".pid", log + ".litter"})
            unlink(f.c_str());
        std::vector<std::string> env = c.env;
        std::string what = joined(env);
        std::string target = dos_name(c.target.empty() ? probe_exe() : c.target);
        run_result r = c.faults ? run(START_FAULTS_EXE, {"/wait", target}, fake_env(env))
                                : run_start({"/wait", target}, fake_env(env));
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, start_failure(c.text)) << what;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << what << "\n" << r.err;
        EXPECT_FALSE(reported()) << "the program ran";
        EXPECT_TRUE(empty_dir(run_dir)) << "the socket is left behind";
        for (auto f : {log + ".pid", log + ".litter"})
            if (access(f.c_str(), F_OK) == 0) {
                int pid = atoi(read_file(f).c_str());
                EXPECT_TRUE(eventually([&] { return !running(pid); })) << what << ": " << f << " is left running";
                if (running(pid))
                    kill(pid, SIGKILL);
            }
    }
}

/* What only the exec itself can refuse (here: a program open for writing) the
 * host answers to the verdict: it is said, and start exits with 1, as on the
 * direct route, rather than with the 127 of the program's end. */
TEST_F(ConsoleRoute, AnExecThatFailsInTheWindowIsSaidAndIsAFailure)
{
    add_terminal("xterm");
    std::string busy = tmp / "busy";
    write_file(busy, read_file(probe_exe()), 0755);
    int writer = open(busy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    for (const std::vector<std::string> &options : {std::vector<std::string>{"/wait"}, std::vector<std::string>{}}) {
        run_result r = run_start(options.empty() ? std::vector<std::string>{dos_name(busy)}
                                                 : std::vector<std::string>{options[0], dos_name(busy)},
                                 fake_env({"TERMINAL=xterm"}));
        std::string what = joined(options);
        EXPECT_EQ(r.status, 1) << what << r.out << r.err;
        EXPECT_EQ(r.out, "") << what;
        ASSERT_EQ(debug_lines(r.err, "err:process:").size(), 1u) << what << r.err;
        EXPECT_NE(r.err.find(busy + " could not be executed: it is open for writing"), std::string::npos) << r.err;
        EXPECT_TRUE(terminal_ran()) << what;
        EXPECT_FALSE(reported());
    }
    close(writer);
}

/* The token lies beside the socket, where only our user can read it; a host
 * that presents another, or a connection that sends nothing, is dropped and
 * the real host read all the same. */
TEST_F(ConsoleRoute, OnlyAHostWithTheTokenIsTakenAndNoConnectionKeepsItWaiting)
{
    add_terminal("xterm");
    run_result r = start_probe({"/wait"}, {}, fake_env({"TERMINAL=xterm", "FAKE_TERMINAL=impostor", "PROBE_EXIT=3",
                                                       "KIVODEBUG=warn+process"}));
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_EQ(read_file(log + ".impostor"), "1\n") << "the impostor was given something to run";
    EXPECT_NE(r.err.find("refused a console host without our token"), std::string::npos) << r.err;

    /* a connection of ours that sends nothing, held open for the whole start, and the host behind it */
    unlink(log.c_str());
    std::thread go([&] {
        if (!eventually([&] { return terminal_ran(); }))
            return;
        std::vector<std::string> call = terminal_call();
        std::string socket_path = call.back(), dir = socket_path.substr(0, socket_path.rfind('/'));
        struct stat st = {}, token = {};
        stat(dir.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(stat((dir + "/token").c_str(), &token), 0);
        EXPECT_EQ(token.st_mode & 0777, 0600u);
        EXPECT_EQ(token.st_uid, getuid());
        EXPECT_EQ(read_file(dir + "/token").size(), 32u);
        int silent = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
        EXPECT_EQ(connect(silent, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
        write_file(log + ".go", "");
        eventually([&] { return reported(); });
        close(silent);
    });
    r = run(START_FAULTS_EXE, {"/wait", dos_name(probe_exe())},
            fake_env({"TERMINAL=xterm", "FAKE_TERMINAL=slow", "PROBE_EXIT=4", "KIVO_FAULT_HOST_WAIT_MS=8000"}));
    go.join();
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_TRUE(empty_dir(run_dir));
}

/* start killed while the terminal has not yet run the host leaves no socket
 * directory and no terminal behind; with /wait, the terminal of a window
 * that runs is never a zombie of start's. */
TEST_F(ConsoleRoute, KilledDuringTheHandshakeStartLeavesNothingAndWaitingItKeepsNoZombie)
{
    add_terminal("xterm");
    for (int round = 0; round < 12; round++) {
        for (auto f : {log, log + ".pid", log + ".litter"})
            unlink(f.c_str());
        run_options o = fake_env({"TERMINAL=xterm", "FAKE_TERMINAL=slow", "FAKE_TERMINAL_LITTER=1"});
        o.timeout = round < 4 ? 0.005 * round : 0.05 * round; /* from before the window to the wait for the host */
        run_result r = start_probe({"/wait"}, {}, o);
        EXPECT_EQ(r.status, -SIGKILL) << round;
        EXPECT_TRUE(eventually([&] { return empty_dir(run_dir); })) << round << ": a socket directory is left";
        for (auto f : {log + ".pid", log + ".litter"})
            if (access(f.c_str(), F_OK) == 0) {
                int pid = atoi(read_file(f).c_str());
                EXPECT_TRUE(eventually([&] { return !running(pid); })) << round << ": " << f << " is left running";
                if (running(pid))
                    kill(pid, SIGKILL);
            }
    }

    /* the terminal hands the window to a "server" and ends: it is not left to start */
    unlink(report.c_str());
    std::string pid_file = tmp / "start.pid";
    run_result r;
    std::thread waiter([&] {
        r = run("/bin/sh", {"-c", "echo $$ > \"$0\"; exec \"$@\"", pid_file, start_exe(), "/wait", dos_name(probe_exe())},
                fake_env({"TERMINAL=xterm", "FAKE_TERMINAL=server", "PROBE_SLEEP=30"}));
    });
    bool up = eventually([&] { return reported() && access((log + ".pid").c_str(), F_OK) == 0; });
    int start_pid = atoi(read_file(pid_file).c_str()), terminal = atoi(read_file(log + ".pid").c_str());
    EXPECT_TRUE(up);
    EXPECT_TRUE(eventually([&] { return proc(terminal).state == 'Z' || !proc(terminal).exists; }));
    for (int child : children_of(start_pid))
        EXPECT_NE(proc(child).state, 'Z') << "start keeps a zombie: " << proc(child).comm;
    EXPECT_NE(proc(terminal).ppid, start_pid);
    kill_reported(report);
    waiter.join();
    EXPECT_EQ(r.status, 128 + SIGKILL);
}

TEST_F(ConsoleRoute, WithoutADisplayOrATerminalOrANewConsoleTheTerminalIsShared)
{
    add_terminal("xterm");
    const struct {
        std::vector<std::string> env;
        std::vector<std::string> options;
        const char *trace; /* the reason given, or NULL */
    } cases[] = {
        {{"TERMINAL=xterm", "DISPLAY="}, {"/wait"}, "no graphical session"},
        {{"PATH=/nonexistent"}, {"/wait"}, "no terminal for a new window"},
        {{"TERMINAL=xterm", "WAYLAND_DISPLAY=wayland-nowhere", "DISPLAY="}, {"/wait"}, "no terminal for a new window"},
        {{"TERMINAL=xterm"}, {"/b", "/wait"}, nullptr},
        {{"TERMINAL=xterm"}, {"/exec"}, nullptr},
    };
    for (auto &c : cases) {
        unlink(log.c_str());
        std::vector<std::string> env = c.env;
        env.push_back("KIVODEBUG=trace+process");
        run_result r = start_probe(c.options, {}, fake_env(env));
        std::string what = joined(c.env) + joined(c.options);
        ASSERT_EQ(r.status, 0) << what << r.out << r.err;
        EXPECT_FALSE(terminal_ran()) << what;
        EXPECT_EQ(seen().get("ppid"), std::to_string(r.pid)) << what;
        EXPECT_EQ(seen().get("sid"), std::to_string(getsid(0))) << what;
        if (c.trace) {
            EXPECT_NE(r.err.find(c.trace), std::string::npos) << r.err;
        }
    }
}

/* A place that cannot hold the socket (read-only, or with no inode left)
 * gives way to the next; where none can, the program shares our terminal, as
 * without a terminal. Made in a mount namespace of the test's own. */
TEST_F(ConsoleRoute, ADirectoryThatCannotHoldTheSocketGivesWayToTheNext)
{
    if (run("/usr/bin/unshare", {"-m", "/bin/true"}).status != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare -m): the places cannot be filled";
    add_terminal("xterm");
    const std::string full = tmp / "full", read_only = tmp / "ro";
    mkdir(full.c_str(), 0700);
    mkdir(read_only.c_str(), 0700);
    /* $1: whether /tmp is read-only too; then the command */
    const std::string places =
        "set -e; if [ \"$1\" = ro ]; then /bin/mount --bind /tmp /tmp; /bin/mount -o remount,bind,ro /tmp; fi; "
        "shift; /bin/mount -t tmpfs -o nr_inodes=2,size=64k none \"$FULL\"; "
        "/bin/mount -t tmpfs -o ro,size=64k none \"$READ_ONLY\"; exec \"$@\"";
    const struct {
        std::vector<std::string> env;
        bool tmp_read_only;
        bool window;
    } cases[] = {
        {{"XDG_RUNTIME_DIR=" + full, "TMPDIR=" + read_only}, false, true},
        {{"XDG_RUNTIME_DIR=" + read_only, "TMPDIR=" + full}, false, true},
        {{"XDG_RUNTIME_DIR=" + read_only, "TMPDIR=" + full}, true, false},
    };
    for (auto &c : cases) {
        unlink(log.c_str());
        std::vector<std::string> env = c.env;
        env.insert(env.end(), {"TERMINAL=xterm", "FULL=" + full, "READ_ONLY=" + read_only, "PROBE_EXIT=5",
                               "KIVODEBUG=warn+process"});
        std::string what = joined(env) + (c.tmp_read_only ? " and /tmp read-only" : "");
        run_result r = run("/usr/bin/unshare", {"-m", "/bin/sh", "-c", places, "sh", c.tmp_read_only ? "ro" : "rw",
                                                start_exe(), "/wait", dos_name(probe_exe())},
                           fake_env(env));
        EXPECT_EQ(r.status, 5) << what << r.out << r.err;
        EXPECT_EQ(terminal_ran(), c.window) << what;
        if (c.window && terminal_ran()) {
            EXPECT_EQ(terminal_call().back().rfind("/tmp/kivo-console-", 0), 0u) << what << joined(terminal_call());
            EXPECT_TRUE(debug_lines(r.err, "warn:process:").empty()) << what << r.err;
        } else {
            ASSERT_EQ(debug_lines(r.err, "warn:process:").size(), 1u) << what << r.err;
            EXPECT_NE(r.err.find("no directory can hold the console host's socket"), std::string::npos) << r.err;
        }
    }
}

/* Should start and its keeper both be gone before the host runs, the host
 * finds nobody listening and removes the directory it was sent to. */
TEST_F(ConsoleRoute, AHostThatFindsNobodyListeningRemovesTheSocketsDirectory)
{
    std::string dir = run_dir + "/kivo-console-abc123", socket_path = dir + "/host";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    write_file(dir + "/token", "0123456789abcdef0123456789abcdef", 0600);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    close(fd); /* no listener: a connection is refused */
    run_result r = run(host_exe(), {socket_path});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(empty_dir(run_dir)) << "the abandoned directory is left";

    /* a directory that is none of ours is left as it is */
    std::string other = run_dir + "/elsewhere";
    ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
    write_file(other + "/token", "0123456789abcdef0123456789abcdef", 0600);
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s/host", other.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)), 0);
    close(fd);
    r = run(host_exe(), {other + "/host"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(access((other + "/host").c_str(), F_OK), 0);
}

TEST_F(ConsoleRoute, AMistypedTerminalOrNoTerminalAtAllIsSaidOnce)
{
    add_terminal("xterm");
    add_terminal("foot");
    const std::string none = bin + "/none";
    mkdir(none.c_str(), 0755);
    const struct {
        std::vector<std::string> env;
        const char *called; /* the terminal that ran, or NULL: ours is shared */
        std::vector<std::string> said; /* the lines of class err and warn on channel process, each once */
    } cases[] = {
        {{"TERMINAL=/nonexistent/term"}, "xterm",
         {"err:process:usable $TERMINAL (/nonexistent/term) names no program that can be run: another terminal is "
          "looked for"}},
        {{"TERMINAL=/nonexistent/term", "PATH=" + none}, nullptr,
         {"err:process:usable $TERMINAL (/nonexistent/term) names no program that can be run",
          "warn:process:start_in_new_window no terminal can open a window here"}},
        {{"PATH=" + none}, nullptr, {"warn:process:start_in_new_window no terminal can open a window here"}},
        {{"TERMINAL=xterm", "WAYLAND_DISPLAY=wayland-nowhere", "DISPLAY="}, "foot",
         {"warn:process:usable $TERMINAL (xterm) is xterm, which cannot open a window without an X display (DISPLAY)"}},
    };
    for (auto &c : cases) {
        unlink(log.c_str());
        std::vector<std::string> env = c.env;
        env.push_back("KIVODEBUG=warn+process");
        std::string what = joined(c.env);
        run_result r = start_probe({"/wait"}, {}, fake_env(env));
        ASSERT_EQ(r.status, 0) << what << r.out << r.err;
        if (c.called) {
            ASSERT_TRUE(terminal_ran()) << what;
            EXPECT_EQ(terminal_call()[0], c.called) << what;
        } else {
            EXPECT_FALSE(terminal_ran()) << what;
            EXPECT_EQ(seen().get("ppid"), std::to_string(r.pid)) << what;
        }
        std::vector<std::string> lines = debug_lines(r.err, "err:process:"), warned = debug_lines(r.err, "warn:process:");
        lines.insert(lines.end(), warned.begin(), warned.end());
        ASSERT_EQ(lines.size(), c.said.size()) << what << "\n" << r.err;
        for (size_t i = 0; i < lines.size(); i++)
            EXPECT_NE(lines[i].find(c.said[i]), std::string::npos) << what << "\n" << lines[i];
    }
    /* the err line needs no switch */
    run_result r = start_probe({"/wait"}, {}, fake_env({"TERMINAL=/nonexistent/term"}));
    EXPECT_EQ(debug_lines(r.err, "err:process:").size(), 1u) << r.err;
}

/* Windows' command interpreter is the user's shell here: start alone opens it. */
TEST_F(ConsoleRoute, StartWithNoProgramOpensTheUsersShellInAWindowOrOurs)
{
    add_terminal("xterm");
    std::string work = tmp / "work", found = bin + "/found";
    mkdir(work.c_str(), 0755);
    mkdir(found.c_str(), 0755);
    ASSERT_EQ(symlink(probe_exe().c_str(), (found + "/cmd.exe").c_str()), 0);
    const std::string probe = probe_exe();
    const struct {
        std::vector<std::string> options; /* after /wait */
        std::vector<std::string> env;
        bool window;
        std::vector<std::string> args; /* what the program received, argv[0] first */
    } cases[] = {
        {{}, {}, true, {probe, "-i"}},
        {{"/b"}, {}, false, {probe, "-i"}},
        {{"cmd"}, {}, true, {probe, "-i"}},
        {{"cmd.exe"}, {}, true, {probe, "-i"}},
        {{"/b", "CMD.EXE"}, {}, false, {probe, "-i"}},
        {{"\"Shell\"", "/min"}, {}, true, {probe, "-i"}},
        /* a cmd.exe that the search finds is started as it is */
        {{}, {"PATH=" + bin + ":" + found}, true, {found + "/cmd.exe"}},
        {{"cmd", "/c", "dir"}, {"PATH=" + bin + ":" + found}, true, {found + "/cmd.exe", "/c", "dir"}},
    };
    for (auto &c : cases) {
        unlink(log.c_str());
        unlink(report.c_str());
        std::vector<std::string> env = c.env;
        env.insert(env.begin(), {"TERMINAL=xterm", "SHELL=" + probe, "PROBE_EXIT=5"});
        run_options o = fake_env(env);
        o.cwd = work;
        std::vector<std::string> args = {"/wait"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        std::string what = joined(args) + joined(c.env);
        run_result r = run_start(args, o);
        EXPECT_EQ(r.status, 5) << what << r.out << r.err;
        EXPECT_EQ(seen().args(), c.args) << what << ": " << joined(seen().args());
        EXPECT_EQ(seen().get("cwd"), work) << what;
        EXPECT_EQ(terminal_ran(), c.window) << what;
        if (c.window && c.env.empty()) {
            std::vector<std::string> call = terminal_call();
            ASSERT_GE(call.size(), 3u) << what;
            EXPECT_EQ(joined({call[1], call[2]}),
                      c.options.size() && c.options[0] == "\"Shell\"" ? "[-T][Shell]" : "[-T][" + probe + "]")
                << what;
        }
        if (!c.window) {
            EXPECT_EQ(seen().get("ppid"), std::to_string(r.pid)) << what;
        }
    }

    /* $SHELL unset, or not an absolute path: /bin/sh, interactive, on what it reads */
    for (const char *shell : {"", "SHELL=sh"}) {
        run_options o = fake_env({"TERMINAL=xterm"});
        if (*shell)
            o.set_env.push_back(shell);
        else
            o.unset_env.push_back("SHELL");
        o.stdin_data = "echo $0 > \"$PROBE_OUT\"; exit 6\n";
        run_result r = run_start({"/b", "/wait"}, o);
        EXPECT_EQ(r.status, 6) << shell << r.out << r.err;
        EXPECT_EQ(read_file(report), "/bin/sh\n") << shell;
    }

    /* its commands are not translated: a clear word, the start failure, exit code 1; the request is cmd.exe's */
    unlink(log.c_str());
    run_result r = run_start({"/wait", "cmd", "/c", "dir"}, fake_env({"TERMINAL=xterm", "SHELL=" + probe}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start_failure("File not found."));
    ASSERT_EQ(debug_lines(r.err, "err:process:").size(), 1u) << r.err;
    EXPECT_NE(r.err.find("start /unix /bin/sh -c 'command'"), std::string::npos) << r.err;
    EXPECT_FALSE(terminal_ran());
    r = run_start({"/wait"}, fake_env({"TERMINAL=xterm", "SHELL=" + probe, "KIVODEBUG=trace+start,trace+process"}));
    EXPECT_NE(r.err.find(" for 'L\"cmd.exe\"'\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("trace:process:CreateProcessW (L\"cmd.exe\", L\"\\\"cmd.exe\\\" \", "), std::string::npos)
        << r.err;
}

/* ---- the user's own terminal: a pseudo-terminal of the test's ---- */

/* A terminal of the test's own, as a user's: the command runs as the leader of
 * a session whose controlling terminal it is (a login's shell), with the
 * environment given over ours (less the desktop's); the test types to it and
 * reads what it writes. */
struct pty_session {
    int master = -1;
    pid_t pid = -1;
    std::string out;

    pty_session(const std::vector<std::string> &argv, const std::vector<std::string> &set_env,
                const std::vector<std::string> &unset_env = {})
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) || unlockpt(master))
            return;
        std::string slave = ptsname(master);
        std::vector<std::string> env;
        for (char **e = environ; *e; e++) {
            std::string name = std::string(*e).substr(0, std::string(*e).find('='));
            bool dropped = name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "KIVODEBUG";
            for (auto &u : unset_env)
                dropped |= u == name;
            for (auto &s : set_env)
                dropped |= s.substr(0, s.find('=')) == name;
            if (!dropped)
                env.push_back(*e);
        }
        env.insert(env.end(), set_env.begin(), set_env.end());
        std::vector<char *> args = exec_vector(argv), envp = exec_vector(env);
        pid = fork();
        if (pid == 0) {
            setsid();
            int tty = open(slave.c_str(), O_RDWR); /* the session's controlling terminal */
            for (int fd = 0; fd <= 2; fd++)
                dup2(tty, fd);
            for (int fd = 3; fd < 1024; fd++)
                close(fd);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
    }
    ~pty_session()
    {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0)
            close(master);
    }
    bool type(const std::string &text) const { return write(master, text.data(), text.size()) == (ssize_t)text.size(); }
    /* Reads until what it wrote holds text (or it has closed the terminal), within the patience. */
    bool shows(const std::string &text)
    {
        return eventually([&] {
            char buf[4096];
            struct pollfd pfd = {master, POLLIN, 0};
            while (poll(&pfd, 1, 20) == 1) {
                ssize_t got = read(master, buf, sizeof(buf));
                if (got <= 0)
                    break;
                out.append(buf, (size_t)got);
            }
            return out.find(text) != std::string::npos;
        });
    }
    /* The letters of $- that the shell wrote after "flags=" (not the typed text itself), or "". */
    std::string flags() const
    {
        for (size_t at = out.find("flags="); at != std::string::npos; at = out.find("flags=", at + 1)) {
            size_t end = out.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", at + 6);
            if (end != at + 6)
                return out.substr(at + 6, end - at - 6);
        }
        return "";
    }
};

/* The shells the tests type to, each with a home and settings of its own. */
struct user_shell {
    const char *name, *package;
};
const user_shell user_shells[] = {{"bash", "bash"}, {"zsh", "zsh"}, {"dash", "dash"}};

/* start alone (the stand-in for cmd.exe) in the user's own terminal, with /b or
 * without a display, is waited for as with /wait: the shell has the terminal
 * with job control, and its exit code is start's. */
TEST_F(ConsoleTest, TheStandInShellInTheUsersTerminalIsWaitedForWithJobControl)
{
    write_file(tmp / ".zshrc", "");
    for (auto &sh : user_shells) {
        std::string shell = machine_program(sh.name);
        if (shell.empty()) {
            std::cout << "[ SKIPPED  ] " << sh.name << " is not installed (Debian's " << sh.package << ")\n";
            continue;
        }
        for (const std::vector<std::string> &options : {std::vector<std::string>{"/b"}, std::vector<std::string>{}}) {
            std::string what = std::string(sh.name) + (options.empty() ? ", no display" : ", /b on a display");
            std::vector<std::string> argv = {"/bin/sh", "-c", "\"$0\" \"$@\"; echo \"start-exit=$?\"", start_exe()};
            argv.insert(argv.end(), options.begin(), options.end());
            std::vector<std::string> env = {"SHELL=" + shell, "HOME=" + tmp.path, "ZDOTDIR=" + tmp.path,
                                            "XDG_RUNTIME_DIR=" + run_dir, "PS1=$ "};
            if (!options.empty())
                env.push_back(unserved_display);
            pty_session user(argv, env);
            ASSERT_GT(user.pid, 0);
            user.type("echo \"flags=$-\" shell-$$; exit 5\n");
            EXPECT_TRUE(user.shows("start-exit=")) << what << ": " << user.out;
            EXPECT_NE(user.out.find("start-exit=5"), std::string::npos) << what << ": start did not wait for the shell\n"
                                                                        << user.out;
            EXPECT_NE(user.flags().find('m'), std::string::npos) << what << ": no job control: " << user.out;
        }
    }
}

/* A program that start leaves in the background of the user's terminal (named
 * with /b, not waited for) neither reads the terminal nor takes it, nor spins:
 * an interactive shell there ends at the end of its input, and what the user
 * types goes to the user's shell. */
TEST_F(ConsoleTest, AProgramLeftInTheBackgroundNeitherReadsNorTakesTheTerminal)
{
    write_file(tmp / ".zshrc", "");
    std::string pid_file = tmp / "shell.pid";
    for (auto &sh : user_shells) {
        std::string shell = machine_program(sh.name);
        if (shell.empty()) {
            std::cout << "[ SKIPPED  ] " << sh.name << " is not installed (Debian's " << sh.package << ")\n";
            continue;
        }
        unlink(pid_file.c_str());
        /* the user's shell starts the interactive one, which says its pid, then reads a line itself */
        std::vector<std::string> argv = {"/bin/sh", "-c",
                                         "\"$0\" /b /unix /bin/sh -c 'echo $$ > \"$0\"; exec \"$1\" -i' \"$1\" \"$2\"; "
                                         "read line; echo \"user-read=$line\"",
                                         start_exe(), pid_file, shell};
        pty_session user(argv, {"HOME=" + tmp.path, "ZDOTDIR=" + tmp.path, "PS1=$ "});
        ASSERT_GT(user.pid, 0);
        ASSERT_TRUE(eventually([&] { return access(pid_file.c_str(), F_OK) == 0 && !read_file(pid_file).empty(); }))
            << sh.name << ": " << user.out;
        int left = atoi(read_file(pid_file).c_str());
        user.type("typed by the user\n");
        EXPECT_TRUE(user.shows("user-read=typed by the user")) << sh.name << " took the line: " << user.out;
        EXPECT_TRUE(eventually([&] { return !running(left); }))
            << sh.name << " runs on in the background (" << proc(left).state << "): " << user.out;
        if (running(left))
            kill(left, SIGKILL);
    }
}

/* ---- desktop applications that run in a terminal ---- */

TEST_F(ConsoleRoute, ATerminalApplicationGetsAWindowOrOurTerminalOrAClearError)
{
    add_terminal("xterm");
    // Parents come before their children, since mkdir does not create missing ones.
    for (auto dir : {"data", "data/applications", "config", "sys", "home"})
        mkdir((tmp / dir).c_str(), 0755);
    // Borrows the machine's MIME database, so that notes.txt is recognised as text/plain, while
    // the applications installed beside it stay out of sight.
    ASSERT_EQ(symlink("/usr/share/mime", (tmp / "sys/mime").c_str()), 0);
    std::string desktop_file = tmp / "data/applications/console-viewer.desktop";
    // Rewrites the same desktop file with another Exec line. The probe is the application, so its
    // report shows how the line was expanded.
    auto write_app = [&](const std::string &exec_args) {
        write_file(desktop_file, "[Desktop Entry]\nType=Application\nName=Console Viewer\nTerminal=true\n"
                                 "MimeType=text/plain;\nIcon=viewer-icon\nExec=\"" + probe_exe() + "\" " + exec_args + "\n");
    };
    // Makes the test's application the default for text files; the choice does not depend on what
    // the machine has installed.
    write_file(tmp / "config/mimeapps.list", "[Default Applications]\ntext/plain=console-viewer.desktop\n");
    std::string notes = tmp / "notes.txt";
    write_file(notes, "notes\n");
    // PROBE_EXIT=6 gives a status that differs both from success and from start's own failure code
    // 1, so it must come from the application.
    std::vector<std::string> desktop = {"XDG_DATA_HOME=" + tmp / "data", "XDG_CONFIG_HOME=" + tmp / "config",
                                        "XDG_DATA_DIRS=" + tmp / "sys", "HOME=" + tmp / "home", "TERMINAL=xterm",
                                        "PROBE_EXIT=6", "KIVODEBUG=warn+shell"};
    // The desktop variables go in front of the caller's, which lets the later parts empty DISPLAY.
    auto options = [&](std::vector<std::string> more) {
        more.insert(more.begin(), desktop.begin(), desktop.end());
        run_options o = fake_env(more);
        // Keeps the tester's running desktop out: its session bus, and the name by which a desktop
        // selects its own list of default applications.
        o.unset_env.insert(o.unset_env.end(), {"DBUS_SESSION_BUS_ADDRESS", "XDG_CURRENT_DESKTOP"});
        return o;
    };
    // What "--view %f" yields for the notes file; the two parts after the loop use that line.
    const std::vector<std::string> args = {probe_exe(), "--view", notes};

    /* a window, the Exec line expanded as GIO expands it, the application's name its caption */
    const struct {
        // The codes are replaced word by word: %i gives --icon and the icon's name, %c the
        // application's name, %k the path of the desktop file, %% a percent sign, and %v vanishes.
        // A line without a file code, such as --no-code, still gets the file as its last argument.
        std::string exec_args;
        std::vector<std::string> args; /* after argv[0] */
    } lines[] = {
        {"--view %f", {"--view", notes}},
        {"%u", {notes}},
        {"--no-code", {"--no-code", notes}},
        {"%i %c %k %% %v", {"--icon", "viewer-icon", "Console Viewer", desktop_file, "%", notes}},
        {"'single quoted' \"double \\\"quoted\\\"\" %F", {"single quoted", "double \"quoted\"", notes}},
        /* the first code for files takes the one file */
        {"%d %n %f", {tmp.path}},
        {"%n", {"notes.txt"}},
    };
    run_result r;
    for (auto &l : lines) {
        write_app(l.exec_args);
        // Otherwise the arguments of the previous line could be taken for those of this one.
        unlink(report.c_str());
        // The target is a document and not a program, so GetBinaryTypeW rejects it and wmain takes
        // the shell route, where the application is looked up.
        r = run_start({"/wait", dos_name(notes)}, options({}));
        EXPECT_EQ(r.status, 6) << l.exec_args << r.out << r.err;
        std::vector<std::string> expected = {probe_exe()};
        expected.insert(expected.end(), l.args.begin(), l.args.end());
        EXPECT_EQ(seen().args(), expected) << l.exec_args << ": " << joined(seen().args());
        std::vector<std::string> call = terminal_call();
        // Guards the two indexes below: the script's name is word 0, then come -T and the caption.
        ASSERT_GE(call.size(), 3u) << joined(call);
        EXPECT_EQ(call[1], "-T");
        EXPECT_EQ(call[2], "Console Viewer");
    }
    // Restores the line that args describes, as the loop ended with "%n".
    write_app("--view %f");

    /* no window, but a terminal of ours */
    unlink(log.c_str());
    unlink(report.c_str());
    run_options o = options({"DISPLAY="});
    // Standard output becomes a terminal, which start can lend to the application when no window
    // is possible.
    o.stdout_to_tty = true;
    r = run_start({"/wait", dos_name(notes)}, o);
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_EQ(seen().args(), args);
    EXPECT_EQ(seen().get("tty").rfind("/dev/pts/", 0), 0u) << seen().get("tty");
    EXPECT_FALSE(terminal_ran());

    /* neither */
    unlink(report.c_str());
    // Here start has neither a display nor a terminal on its output, so it must refuse instead of
    // running the application unseen.
    r = run_start({"/wait", dos_name(notes)}, options({"DISPLAY="}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start_failure(no_terminal_text));
    // Exactly one warning: the refusal is to be reported once, not by several layers.
    EXPECT_EQ(debug_lines(r.err, "warn:shell:").size(), 1u) << r.err;
    EXPECT_FALSE(reported());
}

/* ---- the host alone: the test is its terminal (a pseudo-terminal) and its layer ---- */

/* Reads n bytes of fd, waiting up to patience; false at its end or then. */
bool read_all(int fd, void *buf, size_t n)
{
    for (char *p = static_cast<char *>(buf); n;) {
        struct pollfd pfd = {fd, POLLIN, 0};
        if (poll(&pfd, 1, (int)(patience * 1000)) != 1)
            return false;
        ssize_t got = read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= (size_t)got;
    }
    return true;
}

struct ConsoleHost : ConsoleTest {
    /* The host on a pseudo-terminal whose session it leads, as a window's
     * terminal runs it, connected to us; -1 where it did not connect. */
    pid_t start_host(const std::string &dir, int &master, int &channel) const
    {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) || unlockpt(master))
            return -1;
        std::string slave = ptsname(master), socket_path = dir + "/host";
        mkdir(dir.c_str(), 0700);
        write_file(dir + "/token", std::string(32, 't'), 0600);
        int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socket_path.c_str());
        if (bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) || listen(listener, 1))
            return -1;
        std::string host = host_exe();
        pid_t pid = fork();
        if (pid == 0) {
            setsid();
            int tty = open(slave.c_str(), O_RDWR); /* the session's controlling terminal */
            for (int fd = 0; fd <= 2; fd++)
                dup2(tty, fd);
            execl(host.c_str(), host.c_str(), socket_path.c_str(), (char *)nullptr);
            _exit(127);
        }
        struct pollfd pfd = {listener, POLLIN, 0};
        channel = poll(&pfd, 1, (int)(patience * 1000)) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
        close(listener);
        return pid;
    }
    static bool send_record(int channel, uint32_t kind, uint32_t value, const std::string &more = "")
    {
        kivo::host_record r = {kind, value};
        std::string data(reinterpret_cast<const char *>(&r), sizeof(r));
        data += more;
        return send(channel, data.data(), data.size(), MSG_NOSIGNAL) == (ssize_t)data.size();
    }
    static bool read_record(int channel, uint32_t kind, uint32_t &value)
    {
        kivo::host_record r;
        if (!read_all(channel, &r, sizeof(r)) || r.kind != kind)
            return false;
        value = r.value;
        return true;
    }
};

/* Once its program has ended, the host leaves the window's terminal before it
 * says so: the window closed while it ends (its hang-up comes with a SIGCONT)
 * cannot stall its end, which under the sanitizers a leak check makes long
 * enough to be caught. Each round: the probe exits with 3, the terminal has
 * no session when the layer hears it, and the hang-up ends nothing early. */
TEST_F(ConsoleHost, LeavesTheTerminalWhenItsProgramHasEndedAndEndsWithItsCode)
{
    const std::string probe = probe_exe();
    const std::string request = std::string("p") + probe + '\0' + "a" + probe + '\0' + "ePROBE_EXIT=3" + '\0' +
                                "ePROBE_OUT=" + report + '\0' + "tTitle" + '\0';
    for (int round = 0; round < 20; round++) {
        int master = -1, channel = -1;
        pid_t host = start_host(tmp / ("kivo-console-" + std::to_string(round)), master, channel);
        ASSERT_GT(host, 0);
        uint32_t value = 0;
        std::string token(32, '\0');
        bool talked = channel >= 0 && read_record(channel, kivo::host_hello, value) && value == 32 &&
                      read_all(channel, token.data(), token.size()) &&
                      send_record(channel, kivo::host_request, (uint32_t)request.size(), request) &&
                      read_record(channel, kivo::host_started, value) &&
                      send_record(channel, kivo::host_keep_on_close, 0) && read_record(channel, kivo::host_executed, value) &&
                      read_record(channel, kivo::host_exited, value);
        pid_t session = 0;
        int asked = ioctl(master, TIOCGSID, &session);
        close(master); /* the window closes */
        int status = 0;
        bool ended = eventually([&] { return waitpid(host, &status, WNOHANG) == host; });
        if (!ended) {
            kill(host, SIGKILL);
            waitpid(host, nullptr, 0);
        }
        if (channel >= 0)
            close(channel);
        ASSERT_TRUE(talked) << round << ": the host did not run the probe and report its end";
        EXPECT_EQ(value, 3u) << round;
        EXPECT_TRUE(asked != 0) << round << ": the terminal is still the host's (session " << session << ")";
        ASSERT_TRUE(ended) << round << ": the host did not end once the window closed";
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << round << ": status " << status;
    }
}

/* ---- a real X server and a real xterm ---- */

struct ConsoleWindow : ConsoleTest {
    std::unique_ptr<x_server> x;
    std::string xterm = machine_program("xterm");

    void SetUp() override
    {
        ConsoleTest::SetUp();
        // A missing tool skips the test and does not fail it. GTEST_SKIP leaves SetUp at once, so
        // x stays null in that case.
        for (const char *needed : {"Xvfb", "xterm", "xwininfo", "xprop"})
            if (machine_program(needed).empty())
                GTEST_SKIP() << needed << " is not installed";
        x = std::make_unique<x_server>();
        ASSERT_FALSE(x->display.empty()) << "Xvfb did not start";
    }
    run_options x_env(std::vector<std::string> more = {}) const
    {
        // Unlike the fake environment this one leaves PATH alone and names xterm by its full path;
        // entries in more still override both variables.
        more.insert(more.begin(), {"DISPLAY=" + x->display, "TERMINAL=" + xterm});
        return env(more);
    }
    run_result x_client(const std::string &program, const std::vector<std::string> &args) const
    {
        return run(machine_program(program), args, x_env());
    }
    /* The id of the top-level window of that name, or "". */
    std::string window_named(const std::string &name) const
    {
        std::string tree = x_client("xwininfo", {"-root", "-tree"}).out;
        // xwininfo prints a window as its id, the name in quotes, then a colon and a parenthesis.
        // Searching with both quotes matches the whole name, so "Min" does not find "Minimized".
        size_t at = tree.find(" \"" + name + "\": (");
        if (at == std::string::npos)
            return "";
        // Goes back from the name to the nearest 0x, the start of the id on the same line; the
        // text up to the blank is the id that xprop and xwininfo accept after -id.
        size_t start = tree.rfind("0x", at);
        return tree.substr(start, at - start);
    }
    bool has_window(const std::string &name) const { return !window_named(name).empty(); }
    /* start <options> /unix <probe> <args> */
    run_result start_probe(std::vector<std::string> options, const std::vector<std::string> &args,
                           const run_options &o) const
    {
        // /unix must be the last option: start ends its option loop there, and the word after it
        // is the target.
        options.insert(options.end(), {"/unix", probe_exe()});
        options.insert(options.end(), args.begin(), args.end());
        return run_start(options, o);
    }
    /* xwd of the whole screen, as PNG where a converter is at hand, under the build tree. */
    void screenshot(const std::string &name) const
    {
        // A by-product for the human reader: failures are ignored, and the .xwd file stays if it
        // cannot be converted.
        mkdir("artifacts", 0755);
        std::string xwd = "artifacts/" + name + ".xwd";
        x_client("xwd", {"-root", "-silent", "-out", xwd});
        if (!machine_program("convert").empty() &&
            run(machine_program("convert"), {xwd, "artifacts/" + name + ".png"}).status == 0)
            unlink(xwd.c_str());
    }
};

TEST_F(ConsoleWindow, TitledStartOpensAWindowWhereTheProgramGetsItsArgumentsAndATerminalOfItsOwn)
{
    const std::vector<std::string> args = {"two words", "quote\"in", "back\\slash\\", "\\\\\"", "line\nbreak", "",
                                           "\xff\xfe not UTF-8", "tab\there", "%PATH%"};
    run_result r = start_probe({"\"My Title\""}, args, x_env({"PROBE_SLEEP=60"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_TRUE(eventually([&] { return reported(); })) << r.err;
    EXPECT_TRUE(eventually([&] { return has_window("My Title"); })) << x_client("xwininfo", {"-root", "-tree"}).out;
    screenshot("console_window");

    probe_report p = seen();
    std::vector<std::string> expected = {probe_exe()};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(p.args(), expected) << joined(p.args());
    EXPECT_EQ(p.get("ctty").rfind("/dev/pts/", 0), 0u) << p.get("ctty");
    EXPECT_EQ(p.get("tty"), p.get("ctty"));
    EXPECT_EQ(p.get("foreground"), "1");
    EXPECT_NE(p.get("sid"), std::to_string(getsid(0)));
    int ours = open("/dev/tty", O_RDONLY | O_NOCTTY);
    if (ours >= 0) {
        EXPECT_NE(p.get("ctty"), ttyname(ours));
        close(ours);
    }

    /* start has returned; the window closes when its program ends */
    EXPECT_TRUE(has_window("My Title"));
    ASSERT_TRUE(end_reported(report));
    EXPECT_TRUE(eventually([&] { return !has_window("My Title"); }));
}

TEST_F(ConsoleWindow, WaitReturnsTheProgramsExitCode)
{
    run_result r = start_probe({"/wait"}, {}, x_env({"PROBE_EXIT=7"}));
    EXPECT_EQ(r.status, 7) << r.out << r.err;
    EXPECT_EQ(seen().get("ctty").rfind("/dev/pts/", 0), 0u);
}

TEST_F(ConsoleWindow, KillingAWaitingStartEndsTheProgramInTheWindow)
{
    std::string err = tmp / "start.err", pid_file = tmp / "start.pid";
    std::vector<std::string> args = {"-c", "echo $$ > \"$0\"; exec \"$@\" 2>\"$ERR\"", pid_file, start_exe(),
                                     "\"Killed\"", "/wait", "/unix", probe_exe()};
    run_result r;
    std::thread waiter([&] {
        r = run("/bin/sh", args, x_env({"PROBE_SLEEP=60", "ERR=" + err, "KIVODEBUG=trace+job"}));
    });
    /* kill-on-close is asked for once the job has taken the program */
    bool up = eventually([&] {
        return reported() && read_file(err).find("AssignProcessToJobObject -> TRUE") != std::string::npos;
    });
    int start_pid = atoi(read_file(pid_file).c_str());
    if (start_pid > 0)
        kill(start_pid, SIGKILL);
    waiter.join();
    ASSERT_TRUE(up) << read_file(err);
    EXPECT_EQ(r.status, -SIGKILL);
    int program = atoi(seen().get("pid").c_str());
    EXPECT_TRUE(eventually([&] { return !running(program); })) << "the program outlived start";
    EXPECT_TRUE(eventually([&] { return !has_window("Killed"); }));
}

TEST_F(ConsoleWindow, ClosingTheWindowEndsTheProgramAndAWaitingStartSaysHow)
{
    run_result r;
    std::thread waiter([&] { r = start_probe({"\"Closed\"", "/wait"}, {}, x_env({"PROBE_SLEEP=60"})); });
    int terminal = 0;
    bool up = eventually([&] {
        if (!reported())
            return false;
        terminal = atoi(seen().get("ppid").c_str()); /* the program in the host's place, or the host's child */
        if (proc(terminal).comm == "kivo-conhost")
            terminal = proc(terminal).ppid;
        return proc(terminal).comm == "xterm";
    });
    if (up)
        kill(terminal, SIGKILL);
    else
        kill_reported(report);
    waiter.join();
    ASSERT_TRUE(up) << r.err;
    EXPECT_EQ(r.status, 128 + SIGHUP) << r.out << r.err;
}

TEST_F(ConsoleWindow, ShowStatesReachTheWindow)
{
    start_probe({"\"Minimized\"", "/min"}, {}, x_env({"PROBE_SLEEP=60", "PROBE_OUT=" + tmp / "min"}));
    start_probe({"\"Maximized\"", "/max"}, {}, x_env({"PROBE_SLEEP=60", "PROBE_OUT=" + tmp / "max"}));
    ASSERT_TRUE(eventually([&] { return has_window("Minimized") && has_window("Maximized"); }));
    EXPECT_NE(x_client("xprop", {"-id", window_named("Minimized"), "WM_HINTS"}).out.find("Initial state is Iconic"),
              std::string::npos);
    EXPECT_NE(x_client("xwininfo", {"-id", window_named("Maximized")}).out.find("Width: 1024\n"), std::string::npos)
        << x_client("xwininfo", {"-id", window_named("Maximized")}).out;
    EXPECT_TRUE(end_reported(tmp / "min"));
    EXPECT_TRUE(end_reported(tmp / "max"));
}

TEST_F(ConsoleWindow, TheCaptionIsSetByEscapeSequenceWhereTheTerminalHasNoOptionForIt)
{
    /* a terminal of an unknown name is given -e only */
    std::string plain = tmp / "plainterm";
    write_file(plain, "#!/bin/sh\nexec \"" + xterm + "\" \"$@\"\n", 0755);
    const struct {
        std::string terminal, title, caption;
    } cases[] = {{plain, "\"Set By Escape\"", "Set By Escape"}, {xterm, "", probe_exe()}};
    for (auto &c : cases) {
        std::vector<std::string> options;
        if (!c.title.empty())
            options.push_back(c.title);
        start_probe(options, {}, x_env({"PROBE_SLEEP=60", "TERMINAL=" + c.terminal}));
        EXPECT_TRUE(eventually([&] { return has_window(c.caption); }))
            << c.caption << "\n" << x_client("xwininfo", {"-root", "-tree"}).out;
        ASSERT_TRUE(end_reported(report)) << c.caption;
        EXPECT_TRUE(eventually([&] { return !has_window(c.caption); })) << c.caption;
        unlink(report.c_str());
    }
}

TEST_F(ConsoleWindow, StartAloneOpensTheUsersShellInAnXtermWindow)
{
    std::string work = tmp / "work";
    mkdir(work.c_str(), 0755);
    run_options o = x_env({"SHELL=" + probe_exe(), "PROBE_EXIT=3"});
    o.cwd = work;
    run_result r = run_start({"\"A shell\"", "/wait"}, o);
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    probe_report p = seen();
    EXPECT_EQ(p.args(), (std::vector<std::string>{probe_exe(), "-i"}));
    EXPECT_EQ(p.get("cwd"), work);
    EXPECT_EQ(p.get("ctty").rfind("/dev/pts/", 0), 0u) << p.get("ctty");
    EXPECT_EQ(p.get("foreground"), "1");
    EXPECT_NE(p.get("sid"), std::to_string(getsid(0)));
}

// The counterpart of the window tests: although a display and a terminal are at hand, /b keeps the
// program a child of start in the test's own session.
TEST_F(ConsoleWindow, BareStartKeepsTheProgramInOurTerminal)
{
    run_result r = start_probe({"/b", "/wait"}, {}, x_env({"PROBE_EXIT=5"}));
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    EXPECT_EQ(seen().get("ppid"), std::to_string(r.pid));
    EXPECT_EQ(seen().get("sid"), std::to_string(getsid(0)));
    // An xterm window carries the class XTerm in this listing whatever its caption is, so this
    // finds a window under any name.
    EXPECT_EQ(x_client("xwininfo", {"-root", "-tree"}).out.find("XTerm"), std::string::npos) << "a window was made";
}

} // namespace

namespace {

/* start_faults stopped as soon as CreateProcessW has returned, before its job
 * calls (KIVO_FAULT_STOP_AFTER_CREATE), then killed: the host has been given
 * no verdict, and ends the program before it has run anything. */
TEST_F(ConsoleRoute, AStartKilledBeforeItsJobLeavesTheWindowsProgramUnrun)
{
    add_terminal("xterm");
    run_result r;
    std::thread waiter([&] {
        r = run(START_FAULTS_EXE, {"/wait", dos_name(probe_exe())},
                fake_env({"TERMINAL=xterm", "PROBE_SLEEP=30", "KIVO_FAULT_STOP_AFTER_CREATE=1"}));
    });
    int start = 0;
    bool up = eventually([&] {
        for (int pid : children_of(getpid()))
            if (proc(pid).state == 'T')
                start = pid;
        return start != 0;
    });
    int host = up && access((log + ".pid").c_str(), F_OK) == 0 ? atoi(read_file(log + ".pid").c_str()) : 0;
    if (up)
        kill(start, SIGKILL);
    waiter.join();
    ASSERT_TRUE(up) << "start did not stop after CreateProcessW\n" << r.err;
    EXPECT_EQ(r.status, -SIGKILL);
    ASSERT_GT(host, 0);
    EXPECT_TRUE(eventually([&] { return !running(host); })) << "the host is left";
    EXPECT_FALSE(reported()) << "the program ran";
}

} // namespace
