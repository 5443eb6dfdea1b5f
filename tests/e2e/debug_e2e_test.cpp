/* KIVODEBUG as a user sets it: which classes of the channel start reach stderr,
 * and the shape of their headers. `start /i /x` emits one trace message
 * ("/i is ignored") and one err message ("Unknown option"). */
#include <gtest/gtest.h>

#include <stdio.h>

#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "help_text.h"

using namespace e2e;
using tables::help_text;

namespace {

// Both texts are matched to the end of the line by header_regex, so a change in start's wording,
// or in how it quotes the option as a wide string, fails the rows that expect that message.
const std::string trace_text = "trace:start:parse_command_line /i is ignored";
const std::string err_text = "err:start:parse_command_line Unknown option 'L\"/x\"'";

// Pads to at least four hex digits and never cuts: 0x1a2 gives "01a2", 0x12345 stays "12345".
std::string hex4(long v)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%04lx", v);
    return buf;
}

// In the replacement, $& stands for the matched character, so "a.b" becomes "a\.b".
// PathSearchIsTraced needs this, because its expected text is full of dots and backslashes that
// would otherwise act as regex operators.
std::string regex_escape(const std::string &s)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(s, special, R"(\$&)");
}

/* thread id only, or timestamp, process id and thread id */
std::regex header_regex(const std::string &rest, bool timestamp_and_pid, int pid)
{
    std::string tid = "[0-9a-f]{4,}:";
    // Seconds are right-aligned to three columns and may grow beyond them: "  5.012:", " 42.012:"
    // and "1234.012:" all match. The process id is known from the run and compared exactly, while
    // the thread id is only checked for its form.
    std::string prefix = timestamp_and_pid ? "(  [0-9]| [0-9]{2}|[0-9]{3,})\\.[0-9]{3}:" + hex4(pid) + ":" + tid : tid;
    return std::regex("^" + prefix + regex_escape(rest) + "$");
}

run_result run_with(const char *switches, const std::vector<std::string> &args)
{
    run_options o;
    // NULL and "" are different cases: NULL takes the variable out of the environment, so that one
    // set in the tester's shell cannot leak in, while "" passes an empty value.
    if (switches)
        o.set_env = {std::string("KIVODEBUG=") + switches};
    else
        o.unset_env = {"KIVODEBUG"};
    return run_start(args, o);
}

TEST(DebugE2E, SwitchesDecideTheClassesOfStart)
{
    // The rows fix how entries combine. Naming start detaches it from later changes to all: in
    // "+start,-all" both classes stay on, and in "warn+start,+all" trace stays off. An entry for
    // start builds on the state reached so far, so "-all,trace+start,+all" gives trace without
    // err. Class and channel names are case-sensitive, and malformed entries leave the defaults.
    struct {
        const char *switches; /* NULL: not set */
        bool err, trace;
        bool timestamp_and_pid = false;
    } cases[] = {
        {NULL, true, false},
        {"", true, false},
        {"+start", true, true},
        {"start", true, true},
        {"-start", false, false},
        {"trace+start", true, true},
        {"err-start", false, false},
        {"warn+all", true, false},
        {"fixme-all", true, false},
        {"-all", false, false},
        {"+all", true, true, true},
        {"-all,+start", true, true},
        {"+start,-all", true, true},
        {"-all,err+start", true, false},
        {"trace+start,-start", false, false},
        {"-start,trace+start", false, true},
        {"warn+start,+all", true, false, true},
        {"+timestamp,+pid", true, false, true},
        {"Trace+start", true, false},
        {"debug+start", true, false},
        {"+abcdefghijklmn", true, false},
        {"+abcdefghijklmno", true, false},
        {"warn", true, false},
        {"++start", true, false},
        {"+", true, false},
        {"err+", true, false},
        {",,,", true, false},
        {"trace+start,warn+start", true, true},
        {"+Start", true, false},
        {"warn+a-b", true, false},
        {"-all,trace+start,+all", false, true, true},
    };
    for (auto &c : cases) {
        const char *what = c.switches ? c.switches : "(not set)";
        run_result r = run_with(c.switches, {"/i", "/x"});
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.out, help_text()) << what;

        std::vector<std::string> traces = debug_lines(r.err, "trace:start:");
        std::vector<std::string> errs = debug_lines(r.err, "err:start:");
        // The counts are asserted, not just expected, because traces[0] and errs[0] are read
        // below. A wrong count therefore ends the test and the remaining rows do not run.
        ASSERT_EQ(traces.size(), c.trace ? 1u : 0u) << what << "\n" << r.err;
        ASSERT_EQ(errs.size(), c.err ? 1u : 0u) << what << "\n" << r.err;
        if (c.trace) {
            EXPECT_TRUE(std::regex_match(traces[0], header_regex(trace_text, c.timestamp_and_pid, r.pid)))
                << what << "\n" << traces[0];
        }
        if (c.err) {
            EXPECT_TRUE(std::regex_match(errs[0], header_regex(err_text, c.timestamp_and_pid, r.pid)))
                << what << "\n" << errs[0];
        }
        /* the trace comes first, as the options do */
        if (c.trace && c.err) {
            EXPECT_LT(r.err.find(trace_text), r.err.find(err_text)) << what;
        }
    }
}

TEST(DebugE2E, PathSearchIsTraced)
{
    temp_dir dir;
    // Builds the directory as start reports it: "/tmp/ab" becomes "Z:\tmp\ab", and then each
    // backslash is doubled because the trace prints the string as a quoted literal.
    std::string dos_dir = "Z:" + dir.path;
    for (auto &ch : dos_dir)
        if (ch == '/')
            ch = '\\';
    std::string escaped;
    for (char ch : dos_dir)
        escaped += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
    std::string expected = "trace:start:search_path Searching in 'L\".;" + escaped + "\"' for 'L\"kivo-nothing\"'";

    // The cast gives both list elements the same type; a bare NULL would stop the element type
    // from being deduced.
    for (const char *switches : {"trace+start", (const char *)NULL}) {
        run_options o;
        o.cwd = dir.path;
        // PATH holds just the temporary directory, which makes the traced search list predictable:
        // the current directory ".", then that one entry.
        o.set_env = {"PATH=" + dir.path, "KIVOPREFIX=" + (dir / "no-prefix")};
        if (switches)
            o.set_env.push_back(std::string("KIVODEBUG=") + switches);
        else
            o.unset_env = {"KIVODEBUG"};
        run_result r = run_start({"/b", "kivo-nothing"}, o);
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> lines = debug_lines(r.err, "trace:start:search_path");
        if (!switches) {
            EXPECT_TRUE(lines.empty()) << r.err;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << r.err;
        EXPECT_TRUE(std::regex_match(lines[0], header_regex(expected, false, r.pid))) << lines[0];
    }
}

} // namespace
