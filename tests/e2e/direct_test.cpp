/* The direct route as a user meets it: an executable target started by start,
 * with what the child receives (arguments, directory, priority, descriptors,
 * process group), start's exit code and output, and the relay trace of
 * CreateProcessW for what Linux cannot show. */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "command_lines.h"
#include "harness.h"

using namespace e2e;

namespace {

/* The start-failure report up to the system text. */
const std::string failure_prefix = start_failure("").substr(0, start_failure("").size() - 1);

// gtest builds a new fixture for each test, so no test sees the report of another; inside one test
// the runs share a single report path. tmp has to stay declared before report, whose initializer
// uses it.
struct Direct : ::testing::Test {
    temp_dir tmp;
    std::string report = tmp / "report";

    // For tests that call run or run_start themselves or need more variables; env is a copy, so
    // the caller's list stays as it was.
    run_options with_probe(std::vector<std::string> env = {}) const
    {
        run_options o;
        o.set_env = std::move(env);
        o.set_env.push_back("PROBE_OUT=" + report);
        return o;
    }
    /* start <options> probe <args>, the probe reporting to this test's file */
    run_result start_probe(const std::vector<std::string> &options, const std::vector<std::string> &args = {},
                           const run_options &o = {}) const
    {
        // Order matters: options, then the target, then what belongs to the target.
        // start_probe({"/b", "/wait"}, {"x"}) runs start /b /wait PROBE x, with PROBE as a DOS
        // name.
        std::vector<std::string> all = options;
        all.push_back(dos_name(probe_exe()));
        all.insert(all.end(), args.begin(), args.end());
        run_options ro = o;
        ro.set_env.push_back("PROBE_OUT=" + report);
        return run_start(all, ro);
    }
    probe_report seen() const { return read_probe(report); }
    // Drops the first entry, the program's own name. The check for an empty list comes first
    // because begin() + 1 is undefined on an empty vector, as when no arguments were reported.
    std::vector<std::string> child_args() const
    {
        auto a = seen().args();
        return a.empty() ? a : std::vector<std::string>(a.begin() + 1, a.end());
    }
};

// The brackets keep the limits between arguments visible in a failure message: {"a b", ""} becomes
// [a b][], where plain joining would hide the empty one.
std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (auto &a : v)
        s += "[" + a + "]";
    return s;
}

TEST_F(Direct, ArgumentsOfTheWorkedExamplesReachTheChildUnchanged)
{
    for (auto &c : tables::worked_command_lines()) {
        // /wait keeps start running until the child has ended, so the report read next is that of
        // this run.
        run_result r = start_probe({"/wait"}, c.args);
        ASSERT_EQ(r.status, 0) << joined(c.args) << r.out << r.err;
        EXPECT_EQ(seen().args().at(0), probe_exe());
        EXPECT_EQ(child_args(), c.args) << joined(c.args);
    }
}

TEST_F(Direct, GeneratedArgumentsReachTheChildByteForByte)
{
    for (auto &v : tables::generated_argument_vectors(120)) {
        run_result r = start_probe({"/b", "/wait"}, v);
        ASSERT_EQ(r.status, 0) << joined(v) << r.out << r.err;
        // ASSERT, not EXPECT: the first vector that differs ends the test, instead of one failure
        // for each of the vectors after it.
        ASSERT_EQ(child_args(), v) << joined(v);
    }
}

TEST_F(Direct, ExitCodesPassThroughWait)
{
    const struct {
        std::vector<std::string> env;
        // A negative status is a death by signal: -15 means that start itself was ended by signal
        // 15, not that it exited with some code.
        int status;
    } cases[] = {
        {{"PROBE_EXIT=0"}, 0},   {{"PROBE_EXIT=7"}, 7},           {{"PROBE_EXIT=255"}, 255},
        {{"PROBE_SIGNAL=15"}, -15}, {{"PROBE_SIGNAL=9"}, -9}, /* start ends by its child's signal */
    };
    for (auto &c : cases) {
        run_result r = start_probe({"/wait"}, {}, with_probe(c.env));
        EXPECT_EQ(r.status, c.status) << c.env[0] << r.out << r.err;
        EXPECT_EQ(r.out, "");
    }
    // The same shell, once by its Unix path, which needs /unix because a leading slash would be
    // read as an option, and once by its bare name.
    EXPECT_EQ(run_start({"/b", "/wait", "/unix", "/bin/sh", "-c", "exit 7"}).status, 7);
    EXPECT_EQ(run_start({"/b", "/wait", "sh", "-c", "exit 7"}).status, 7);
}

TEST_F(Direct, ExitCodeSurvivesAnIgnoredSigchld)
{
    /* an ignored SIGCHLD, inherited over exec, would let the kernel discard the status */
    run_result r = run("/bin/sh", {"-c", "trap '' CHLD; exec \"$0\" \"$@\"", start_exe(), "/wait",
                                   dos_name(probe_exe())},
                       with_probe({"PROBE_EXIT=9"}));
    // exec put start in the shell's place, so this is start's own exit code, and 9 can only come
    // from the probe.
    EXPECT_EQ(r.status, 9) << r.out << r.err;
}

TEST_F(Direct, DirectoryOptionSetsTheChildsCurrentDirectory)
{
    // Both spellings of the directory, Unix and DOS, have to end in the same Unix path as the
    // child's cwd.
    for (const std::string &d : {tmp.path, dos_name(tmp.path)}) {
        run_result r = start_probe({"/wait", "/d", d});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(seen().get("cwd"), tmp.path) << d;
    }
}

TEST_F(Direct, MissingDirectoryIsAStartFailure)
{
    run_result r = start_probe({"/wait", "/d", dos_name(tmp / "nowhere")}, {}, with_probe({"KIVODEBUG=trace+process"}));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start_failure("The directory name is invalid."));
    // 267 is ERROR_DIRECTORY, the error whose system text is expected on the output above.
    EXPECT_NE(r.err.find("-> FALSE, error 267"), std::string::npos) << r.err;
    EXPECT_FALSE(read_probe(report).has("pid")) << "the child ran";
}

/* Whether this user may set its nice value to v (lowering always works). */
bool may_set_nice(int v)
{
    // The attempt is made in a child because a process without privileges may be unable to take
    // back a raised nice value; the test's own priority must stay what the later runs inherit.
    // _exit keeps the child from running the test program's exit handlers.
    pid_t pid = fork();
    if (pid == 0)
        _exit(setpriority(PRIO_PROCESS, 0, v) ? 1 : 0);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(Direct, PriorityOptionsSetTheChildsNiceValue)
{
    errno = 0;
    int inherited = getpriority(PRIO_PROCESS, 0);
    const struct {
        const char *option;
        int nice;
    } cases[] = {{"/low", 19}, {"/belownormal", 10}, {"/normal", 0},
                 {"/abovenormal", -5}, {"/high", -10}, {"/realtime", -20}};
    for (auto &c : cases) {
        run_result r = start_probe({c.option, "/wait"});
        ASSERT_EQ(r.status, 0) << c.option << r.out << r.err;
        // For a user who may not go below an inherited 0, /high expects 0 and not -10, while /low
        // still expects 19, since raising the value is allowed to anyone.
        int expected = may_set_nice(c.nice) ? c.nice : inherited; /* not permitted: inherited */
        EXPECT_EQ(seen().get("nice"), std::to_string(expected)) << c.option;
    }
    start_probe({"/wait"});
    EXPECT_EQ(seen().get("nice"), std::to_string(inherited)) << "no class given";
}

TEST_F(Direct, ChildSharesTheLaunchersProcessGroupWithOrWithoutANewConsole)
{
    for (const char *option : {"/min", "/b"}) {
        run_result r = start_probe({option, "/wait"}, {}, with_probe({"KIVODEBUG=trace+process"}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(seen().get("pgid"), std::to_string(r.pid)) << option; /* the harness gave start its own group */
        EXPECT_EQ(seen().get("sid"), std::to_string(getsid(0))) << option;
        // start is the direct parent: no shell or helper process stands between it and the child.
        EXPECT_EQ(seen().get("ppid"), std::to_string(r.pid)) << option;
        auto calls = debug_lines(r.err, "trace:process:CreateProcessW (");
        ASSERT_EQ(calls.size(), 1u) << r.err;
        // The two numbers are CreateProcessW's bInheritHandles and dwCreationFlags: 0x10 is
        // CREATE_NEW_CONSOLE, which /b leaves out. The std::string makes this a comparison of
        // text; two char pointers would compare addresses.
        EXPECT_NE(calls[0].find(option == std::string("/b") ? ", 0, 0, " : ", 0, 0x10, "), std::string::npos)
            << calls[0];
    }
}

TEST_F(Direct, ConsoleChildSharesTheLaunchersTerminal)
{
    run_options o = with_probe();
    o.stdout_to_tty = true;
    run_result r = start_probe({"/wait"}, {}, o); /* CREATE_NEW_CONSOLE */
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(seen().get("tty").rfind("/dev/pts/", 0), 0u) << seen().get("tty");
}

TEST_F(Direct, OnlyTheStandardDescriptorsPassUnlessExecInherits)
{
    /* fd 7 is open without close-on-exec in start */
    auto with_fd7 = [&](std::vector<std::string> args) {
        // The shell takes start's path as $0 and the rest as "$@". The first exec only opens fd 7
        // in the shell, the second replaces the shell by start, which so keeps fd 7.
        args.insert(args.begin(), {"-c", "exec 7</dev/null; exec \"$0\" \"$@\"", start_exe()});
        args.push_back(dos_name(probe_exe()));
        return run("/bin/sh", args, with_probe({"PROBE_EXIT=3"}));
    };
    run_result r = with_fd7({"/wait"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    // The whole list is compared, so any further descriptor that leaks into the child fails here,
    // not just fd 7.
    EXPECT_EQ(seen().all("fd"), (std::vector<std::string>{"0", "1", "2"}));

    r = with_fd7({"/exec"});
    EXPECT_EQ(r.status, 3) << r.out << r.err; /* /exec waits */
    auto fds = seen().all("fd");
    // Only the presence of 7 is asked for, as an inheriting child may also hold other descriptors
    // that start was given.
    EXPECT_NE(std::find(fds.begin(), fds.end(), "7"), fds.end()) << joined(fds);
}

#if defined(__x86_64__)
TEST_F(Direct, MachineOptionChecksTheImagesMachine)
{
    run_result r = start_probe({"/machine", "amd64", "/wait"}, {"x"}, with_probe({"PROBE_EXIT=4"}));
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(child_args(), std::vector<std::string>{"x"});

    for (const char *other : {"arm64", "x86", "arm"}) {
        r = start_probe({"/machine", other, "/wait"}, {}, with_probe({"KIVODEBUG=trace+process"}));
        EXPECT_EQ(r.status, 1) << other;
        EXPECT_EQ(r.out.rfind(failure_prefix, 0), 0u) << r.out;
        // 216 is ERROR_EXE_MACHINE_TYPE_MISMATCH. The trace gives the exact reason, as the output
        // is compared only up to the system text.
        EXPECT_NE(r.err.find("-> FALSE, error 216"), std::string::npos) << r.err;
    }
}

TEST_F(Direct, TraceShowsTheStartupRecord)
{
    /* STARTUPINFOW and STARTUPINFOEXW of a 64-bit program, or of the 32-bit start.exe */
    const std::string record = "cb " + std::to_string(native_or_start_exe(104, 68)) + ",",
                      extended = "cb " + std::to_string(native_or_start_exe(112, 72)) + ",";
    // /machine needs the extended record, larger by one pointer (112 against 104 bytes, or 72
    // against 68), and its flag EXTENDED_STARTUPINFO_PRESENT: 0x80000 with 0x10 gives 0x80010.
    // wShowWindow 1, 2 and 3 are normal, minimized and maximized. With /exec, bInheritHandles
    // turns to 1.
    const struct {
        std::vector<std::string> options;
        std::vector<std::string> expected;
    } cases[] = {
        {{"/wait"}, {record, "dwFlags 0x1,", "wShowWindow 1,", "lpTitle (null),", "machine 0\n", ", 0, 0x10, "}},
        {{"/min", "/wait"}, {"wShowWindow 2,"}},
        {{"/max", "/wait"}, {"wShowWindow 3,"}},
        {{"\"my title\"", "/wait"}, {"lpTitle L\"my title\","}},
        {{"/machine", "amd64", "/wait"}, {extended, "machine 0x8664\n", ", 0x80010, "}},
        {{"/b", "/exec"}, {", 1, 0, "}},
    };
    for (auto &c : cases) {
        run_result r = start_probe(c.options, {}, with_probe({"KIVODEBUG=trace+process"}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::string trace;
        // Without the " (" used elsewhere, the filter takes each line of CreateProcessW, not only
        // the one that shows the call's arguments.
        for (auto &l : debug_lines(r.err, "trace:process:CreateProcessW"))
            trace += l + "\n";
        // Each piece is looked for on its own in the joined lines, so their order is not checked.
        for (auto &e : c.expected)
            EXPECT_NE(trace.find(e), std::string::npos) << joined(c.options) << " lacks " << e << "\n" << trace;
    }
}
#endif

TEST_F(Direct, ExecutableFileThatCannotRunIsAStartFailure)
{
    // Two ways to be unrunnable with one error, 193 (ERROR_BAD_EXE_FORMAT): an MZ header followed
    // by junk, and a script whose interpreter is missing.
    const struct {
        const char *name;
        std::string content;
        int error;
    } cases[] = {
        {"bad.exe", std::string("MZ") + std::string(200, '\x01'), 193},
        {"script", "#!/nonexistent/interpreter\n", 193}, /* the file exists, its interpreter does not */
    };
    for (auto &c : cases) {
        std::string file = tmp / c.name;
        write_file(file, c.content, 0755);
        run_result r = run_start({"/wait", dos_name(file)}, with_probe({"KIVODEBUG=trace+process"}));
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out.rfind(failure_prefix, 0), 0u) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
        EXPECT_NE(r.err.find("-> FALSE, error " + std::to_string(c.error)), std::string::npos) << r.err;
        // Exactly one call: the failure is final, and no second CreateProcessW is tried for the
        // same file.
        EXPECT_EQ(debug_lines(r.err, "trace:process:CreateProcessW (").size(), 1u) << c.name;
    }
}

TEST_F(Direct, MissingTargetIsAStartFailure)
{
    // Nothing creates nosuch in the fresh directory; the check stops at the prefix and leaves the
    // wording of the system text open.
    run_result r = run_start({"/wait", dos_name(tmp / "nosuch")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(failure_prefix, 0), 0u) << r.out;
    EXPECT_EQ(r.out.back(), '\n');
}

} // namespace
