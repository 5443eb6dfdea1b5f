/* The debug channels in one process: classes and the flags byte, headers, partial
 * lines, wide-string rendering, the copy ring, the KIVODEBUG switch table and the
 * binding of the primitives. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/module.h"
#include "kivo/debug.h"
#include "kivo/debug_internal.h"

namespace {

// Drives the debug channels by logging to local channel records, capturing what reaches stderr,
// and comparing it and the return values with text built from the current thread id. A snapshot of
// the internal state shows what the output can't: the switch table, the copy ring and the owner of
// an open line. The switches are read at the first channel lookup and kept, so a test sets
// KIVODEBUG before it logs and resets the state before it tries another value. The binding tests
// at the end can't be reset that way and run in processes of their own.
std::string hex4(unsigned long v)
{
    char buf[32];
    snprintf(buf, sizeof(buf), "%04lx", v);
    return buf;
}

// Headers carry the thread id in hexadecimal with at least four digits, so id 0x1f is expected as
// "001f" and a longer id in full.
std::string tid() { return hex4(GetCurrentThreadId()); }

// Runs f and returns what it wrote to stderr. The first flush keeps text buffered earlier out of
// the capture, and the second brings out what f left in the buffer. Captures don't nest, so f must
// not call this again.
template <class F> std::string stderr_of(F f)
{
    fflush(stderr);
    testing::internal::CaptureStderr();
    f();
    fflush(stderr);
    return testing::internal::GetCapturedStderr();
}

// A snapshot taken at the time of the call: take a new one after anything that changes the state,
// as CopyRing does after its 33rd copy.
kivo_debug_state state()
{
    kivo_debug_state s;
    kivo_debug_state_for_tests(&s);
    return s;
}

/* Every test starts as a fresh process would, apart from the bound primitives. */
class DebugTest : public testing::Test {
protected:
    // The variable is cleared as well as the state, because the first lookup after a reset reads
    // KIVODEBUG again and would pick up what the test run inherited.
    void SetUp() override
    {
        unsetenv("KIVODEBUG");
        kivo_debug_reset_for_tests();
    }
    // NULL drops the tick source a test put in place. The variable is cleared again too, since
    // tests outside this fixture share the environment.
    void TearDown() override
    {
        kivo_debug_set_ticks_for_tests(NULL);
        unsetenv("KIVODEBUG");
        kivo_debug_reset_for_tests();
    }
    // Takes effect only when called before the first channel lookup since the last reset.
    void switches(const char *value) { setenv("KIVODEBUG", value, 1); }
};

TEST_F(DebugTest, DefaultClassesAndTheFlagsByte)
{
    __kivo_debug_channel ch = {0xff, "dbgtest"};
    int r[4];
    int evaluated = 0;
    std::string out = stderr_of([&] {
        /* uninitialised: the byte test lets trace through, and the channel is
         * settled before the arguments would be evaluated */
        KIVO_DBG_LOG(__KIVO_DBCL_TRACE, &ch, "t%d\n", ++evaluated);
        r[0] = kivo_dbg_log(__KIVO_DBCL_FIXME, &ch, "fn", "f%d\n", 1);
        r[1] = kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "e%d\n", 2);
        r[2] = kivo_dbg_log(__KIVO_DBCL_WARN, &ch, "fn", "w\n");
        r[3] = kivo_dbg_log(__KIVO_DBCL_TRACE, &ch, "fn", "t\n");
    });
    EXPECT_EQ(out, tid() + ":fixme:dbgtest:fn f1\n" + tid() + ":err:dbgtest:fn e2\n");
    // The result counts the message without its header: "f1\n" is 3. A class that is off gives -1,
    // which keeps it apart from an empty message that was printed and gives 0.
    EXPECT_EQ(r[0], 3);
    EXPECT_EQ(r[1], 3);
    EXPECT_EQ(r[2], -1);
    EXPECT_EQ(r[3], -1);
    EXPECT_EQ(evaluated, 0);
    EXPECT_EQ(ch.flags, 0x03);
    // 0 means that the switches were read and held no entry; before they are read the count is -1.
    EXPECT_EQ(state().nb_options, 0);

    /* initialised: a class that is off costs the byte test only */
    out = stderr_of([&] { KIVO_DBG_LOG(__KIVO_DBCL_TRACE, &ch, "t%d\n", ++evaluated); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(evaluated, 0);

    /* the switches are read once: a later change of the variable does nothing */
    switches("+dbgtest2");
    __kivo_debug_channel ch2 = {0xff, "dbgtest2"};
    EXPECT_EQ(__kivo_dbg_get_channel_flags(&ch2), 0x03);
    EXPECT_EQ(state().nb_options, 0);
}

// A channel named in the switches is looked up at each call, because its byte stays 0xff and lets
// every class through. Here the entry is 0x0b (the default 0x03 plus trace 0x08), so warn passes
// the byte test but is refused by the lookup. The three rounds show that no call settles the byte.
TEST_F(DebugTest, SwitchedChannelKeepsItsInitialByte)
{
    switches("trace+dbgtest");
    __kivo_debug_channel ch = {0xff, "dbgtest"};
    int evaluated = 0;
    std::string out = stderr_of([&] {
        for (int k = 0; k < 3; k++) {
            EXPECT_TRUE(KIVO_DBG_ON(__KIVO_DBCL_WARN, &ch));
            EXPECT_EQ(kivo_dbg_log(__KIVO_DBCL_WARN, &ch, "fn", "w\n"), -1);
            /* a class that is off renders nothing, though the byte lets it through */
            KIVO_DBG_LOG(__KIVO_DBCL_WARN, &ch, "w%d\n", ++evaluated);
            kivo_dbg_log(__KIVO_DBCL_TRACE, &ch, "fn", "t%d\n", k);
        }
    });
    EXPECT_EQ(ch.flags, 0xff);
    EXPECT_EQ(evaluated, 0);
    std::string line = ":trace:dbgtest:fn t";
    EXPECT_EQ(out, tid() + line + "0\n" + tid() + line + "1\n" + tid() + line + "2\n");
}

TEST_F(DebugTest, HeaderShapes)
{
    // "+wide" sets all eight bits for that channel, including 0x10 for the unnamed class 4. The
    // channel dbgtest has no entry and keeps the defaults, which are enough for the err rows.
    switches("+wide");
    __kivo_debug_channel ch = {0xff, "dbgtest"}, wide = {0xff, "wide"};
    struct {
        enum __kivo_debug_class cls;
        __kivo_debug_channel *channel;
        const char *function, *format, *expected;
    } cases[] = {
        {__KIVO_DBCL_ERR, &ch, "parse_command_line", "Unknown option '%s'\n",
         ":err:dbgtest:parse_command_line Unknown option 'L\"/x\"'\n"},
        /* 0x01: no class:channel:function part, and the byte is not printed */
        {__KIVO_DBCL_ERR, &ch, "parse_command_line", "\1Unknown option '%s'\n", ":Unknown option 'L\"/x\"'\n"},
        {__KIVO_DBCL_ERR, &ch, NULL, "Unknown option '%s'\n", ":Unknown option 'L\"/x\"'\n"},
        /* a class without a name, switched on by a switch for all classes */
        {(enum __kivo_debug_class)4, &wide, "fn", "%s\n", ":L\"/x\"\n"},
    };
    for (auto &c : cases) {
        std::string out = stderr_of([&] { kivo_dbg_log(c.cls, c.channel, c.function, c.format, debugstr_w(u"/x")); });
        EXPECT_EQ(out, tid() + c.expected) << c.format;
    }
}

// partial_line_tid holds the thread whose last message did not end in a line break, or 0 when no
// line is open. A message goes without a header only when its own thread holds the open line.
TEST_F(DebugTest, PartialLines)
{
    __kivo_debug_channel ch = {0xff, "dbgtest"};
    std::string other_tid;

    /* the same thread continues its open line without a header */
    std::string out = stderr_of([&] {
        kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "abc");
        EXPECT_EQ(state().partial_line_tid, (LONG)GetCurrentThreadId());
        kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "def\n");
        EXPECT_EQ(state().partial_line_tid, 0);
    });
    EXPECT_EQ(out, tid() + ":err:dbgtest:fn abcdef\n");

    /* another thread's message gets its header right after the open line, and
     * the first thread's next message a header of its own */
    out = stderr_of([&] {
        kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "abc");
        std::thread t([&] {
            other_tid = tid();
            kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "other", "xyz\n");
        });
        // Joining before the next message fixes the order of the three texts and makes other_tid
        // readable here. The other thread ended its line, so no line is open any more and "next"
        // needs a header although this thread's "abc" was never finished.
        t.join();
        kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "next\n");
    });
    // With equal ids the expected text could not tell whose header was printed.
    ASSERT_NE(other_tid, tid());
    EXPECT_EQ(out, tid() + ":err:dbgtest:fn abc" + other_tid + ":err:dbgtest:other xyz\n" + tid() +
                       ":err:dbgtest:fn next\n");

    /* empty text: the header only, and the line state stays */
    int r = 1;
    out = stderr_of([&] {
        r = kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "%s", "");
        EXPECT_EQ(state().partial_line_tid, 0);
        kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "x\n");
    });
    // Nothing was printed after the header, so the result is 0. The line does not count as open,
    // and that is why a second header follows directly on the first.
    EXPECT_EQ(r, 0);
    EXPECT_EQ(out, tid() + ":err:dbgtest:fn " + tid() + ":err:dbgtest:fn x\n");
}

TEST_F(DebugTest, TimestampAndProcessIdInHeaders)
{
    // Static, so that the lambda below can read it without a capture; only a lambda without
    // captures converts to a plain function pointer.
    static DWORD ticks;
    kivo_debug_set_ticks_for_tests([]() -> DWORD { return ticks; });
    std::string pid = hex4(GetCurrentProcessId());
    // Seconds are padded to three places and milliseconds always have three digits: 5007 ticks
    // give "  5.007:". Each prefix depends on the trace bit of the channel named timestamp or pid.
    // "trace+timestamp" (0x0b) shows it and "warn+timestamp" (0x07) does not, while "+all" reaches
    // both channels through the default.
    struct {
        const char *switches;
        DWORD ticks;
        std::string prefix; /* before the thread id */
        bool shown = true;
    } cases[] = {
        {"", 1234567, ""},
        {"+timestamp", 1234567, "1234.567:"},
        {"+timestamp", 5007, "  5.007:"},
        {"+timestamp", 0, "  0.000:"},
        {"+timestamp", 4294967295u, "4294967.295:"},
        {"+pid", 1234567, pid + ":"},
        {"+timestamp,+pid", 1234567, "1234.567:" + pid + ":"},
        {"trace+timestamp,trace+pid", 42, "  0.042:" + pid + ":"},
        {"+all", 1234567, "1234.567:" + pid + ":"},
        {"warn+timestamp", 1234567, ""},
        {"+timestamp,-all", 1234567, "", false}, /* err is off for start */
    };
    for (auto &c : cases) {
        // Without the reset the switches of the first row would stay in force for all the others.
        // The channel record is made anew in each round for the same reason, as its byte may have
        // been settled by the row before.
        kivo_debug_reset_for_tests();
        switches(c.switches);
        ticks = c.ticks;
        __kivo_debug_channel ch = {0xff, "start"};
        std::string out = stderr_of(
            [&] { kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "parse_command_line", "Unknown option '%s'\n", debugstr_w(u"/x")); });
        std::string line = c.prefix + tid() + ":err:start:parse_command_line Unknown option 'L\"/x\"'\n";
        EXPECT_EQ(out, c.shown ? line : "") << c.switches << " " << c.ticks;
    }
}

TEST_F(DebugTest, LongTextsAreCut)
{
    __kivo_debug_channel ch = {0xff, "dbgtest"};
    std::string long_text(5000, 'x');

    std::string out = stderr_of([&] { kivo_dbg_log(__KIVO_DBCL_ERR, &ch, NULL, "%s", long_text.c_str()); });
    // The limit of 1023 characters holds for the message alone; the thread id and colon come on
    // top. The cut also removes whatever the text ended with.
    EXPECT_EQ(out, tid() + ":" + long_text.substr(0, 1023));

    // The cut text above had no line break, so this thread still holds an open line. Without the
    // reset the next message would continue it and have no header to measure.
    kivo_debug_reset_for_tests();
    std::string function(400, 'f');
    out = stderr_of([&] { kivo_dbg_log(__KIVO_DBCL_ERR, &ch, function.c_str(), "text\n"); });
    std::string header = tid() + ":err:dbgtest:" + function;
    // The header has a limit of its own, 199 characters with the thread id included. Cutting it
    // costs the message nothing: "text\n" follows whole, but the space after the function name is
    // gone.
    EXPECT_EQ(out, header.substr(0, 199) + "text\n");

    EXPECT_EQ(std::string(kivo_dbg_sprintf("%s", long_text.c_str())), long_text.substr(0, 199));
    EXPECT_STREQ(kivo_dbg_sprintf("#%04x", 0x65), "#0065");
}

TEST_F(DebugTest, RenderingWideStrings)
{
    // The lengths lie around the limit. The next unit is rendered only while fewer than 289
    // characters stand between the quotes, and dots are added when at least two units are left
    // over. So 290 letters lose one without a sign, and 291 lose two and get dots.
    std::u16string plain289(289, u'a'), plain290(290, u'a'), plain291(291, u'a'), e_acute(100, u'\u00e9');
    // The escape begins after 288 characters, when there is still room to start one, and is then
    // written whole, up to 293. The two letters after it are dropped, which brings the dots.
    std::u16string edge = std::u16string(288, u'a') + u"\u00e9bc";
    // Both borders of what is printed as it stands: space and 0x7e are, while 0x1f and 0x7f become
    // four-digit escapes. The final 0 ends the string.
    static const WCHAR hex_units[] = {0x01, 0x1f, ' ', 0x7e, 0x7f, 0xe9, 0xdcff, 0xffff, 0};
    std::string escapes;
    // 57 escapes of five characters make 285, which is below 289, so one more is written; 58 make
    // 290 and the rest is dropped.
    for (int k = 0; k < 58; k++)
        escapes += "\\00e9";
    struct {
        const char *name;
        const WCHAR *str;
        std::string expected;
    } cases[] = {
        {"null", NULL, "(null)"},
        {"resource id", reinterpret_cast<const WCHAR *>(0x41), "#0041"},
        {"largest id", reinterpret_cast<const WCHAR *>(0xffff), "#ffff"},
        {"empty", u"", "L\"\""},
        {"escapes", u"a\tb\nc\rd\"e\\f", "L\"a\\tb\\nc\\rd\\\"e\\\\f\""},
        {"hex", hex_units, "L\"\\0001\\001f ~\\007f\\00e9\\dcff\\ffff\""},
        {"289 whole", plain289.c_str(), "L\"" + std::string(289, 'a') + "\""},
        {"290 loses one, no dots", plain290.c_str(), "L\"" + std::string(289, 'a') + "\""},
        {"291 gets dots", plain291.c_str(), "L\"" + std::string(289, 'a') + "\"..."},
        {"100 e-acute", e_acute.c_str(), "L\"" + escapes + "\"..."},
        {"escape at the edge", edge.c_str(), "L\"" + std::string(288, 'a') + "\\00e9\"..."},
    };
    for (auto &c : cases)
        EXPECT_EQ(std::string(kivo_dbgstr_w(c.str)), c.expected) << c.name;
    // 290 characters of escapes, plus 2 for the L and the opening quote, 1 for the closing quote
    // and 3 for the dots. The next line adds up likewise from 293.
    EXPECT_EQ(strlen(kivo_dbgstr_w(e_acute.c_str())), 296u);
    EXPECT_EQ(strlen(kivo_dbgstr_w(edge.c_str())), 299u);
    EXPECT_STREQ(kivo_dbgstr_wn(u"abcdef", 3), "L\"abc\"");
}

TEST_F(DebugTest, UnreadableStringIsInvalid)
{
    long page = sysconf(_SC_PAGESIZE);
    char *mem = static_cast<char *>(mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);
    /* "ab" and no terminator before the unreadable page */
    WCHAR *tail = reinterpret_cast<WCHAR *>(mem + page) - 2;
    tail[0] = u'a';
    tail[1] = u'b';

    // The first string can't be read from its first unit on, the second only after "ab". Both give
    // the same text, so the readable part of a broken string is not shown.
    EXPECT_STREQ(kivo_dbgstr_w(reinterpret_cast<WCHAR *>(mem + page)), "(invalid)");
    EXPECT_STREQ(kivo_dbgstr_w(tail), "(invalid)");
    munmap(mem, 2 * page);
}

TEST_F(DebugTest, CopyRing)
{
    // One place more than the ring has slots, so that the last copy has to replace an earlier one.
    const char *copies[33];
    char text[16];
    for (int k = 0; k < 32; k++) {
        snprintf(text, sizeof(text), "copy %d", k + 1);
        copies[k] = __kivo_dbg_strdup(text);
        ASSERT_NE(copies[k], nullptr);
    }
    /* the first copy went to slot 1; after 32 copies nothing was freed */
    kivo_debug_state s = state();
    // The position counts copies and isn't wrapped itself. It is raised before use and taken
    // modulo 32, so the 32nd copy lands in slot 0.
    EXPECT_EQ(s.ring_pos, 32);
    for (int k = 0; k < 32; k++) {
        EXPECT_EQ(s.ring[(k + 1) % 32], copies[k]) << k;
        snprintf(text, sizeof(text), "copy %d", k + 1);
        EXPECT_STREQ(copies[k], text);
    }
    /* the 33rd takes the first one's slot */
    copies[32] = __kivo_dbg_strdup("copy 33");
    s = state();
    EXPECT_EQ(s.ring[1], copies[32]);
    EXPECT_STREQ(copies[32], "copy 33");
    // Starts at 1 because the slot of copies[0] now belongs to copy 33; the other 31 must still be
    // where they were.
    for (int k = 1; k < 32; k++)
        EXPECT_EQ(s.ring[(k + 1) % 32], copies[k]) << k;
}

/* ---- the switch table ---- */

using entries = std::vector<std::pair<std::string, unsigned char>>;

// Empty both when the switches held no entry and when they haven't been read yet, so a lookup has
// to come first for the result to mean anything.
entries table()
{
    kivo_debug_state s = state();
    entries e;
    for (int k = 0; k < s.nb_options; k++)
        e.emplace_back(s.options[k].name, s.options[k].flags);
    return e;
}

// Holds only once the switches have been read, as the count is negative before that. The strict
// comparison of neighbours rules out duplicates as well as disorder. "all" changes the default and
// never becomes an entry.
void expect_invariants(const char *what)
{
    kivo_debug_state s = state();
    EXPECT_GE(s.nb_options, 0) << what;
    EXPECT_LE(s.nb_options, s.options_size) << what;
    for (int k = 1; k < s.nb_options; k++)
        EXPECT_LT(strcmp(s.options[k - 1].name, s.options[k].name), 0) << what << " at " << k;
    for (int k = 0; k < s.nb_options; k++) {
        EXPECT_STRNE(s.options[k].name, "all") << what;
        EXPECT_STRNE(s.options[k].name, "") << what;
    }
    int size = s.options_size;
    if (size) {
        EXPECT_EQ(size % 16, 0) << what;
        // The size is 0 or 16 times a power of two. 64 gives 4, and 4 & 3 is 0; a size of 48 would
        // give 3, and 3 & 2 is not 0.
        size /= 16;
        EXPECT_EQ(size & (size - 1), 0) << what;
    }
}

TEST_F(DebugTest, SwitchTable)
{
    // A new entry starts from the default in force at that point, and a later "all" leaves it
    // alone. "-all,trace+start,+all" makes the default 0, the entry 0x08 and then the default
    // 0xff. A switch without an operator is a channel name, so "warn" names a channel. Names of 14
    // characters are kept and those of 15 dropped, as are switches with an unknown class or an
    // empty name.
    struct {
        const char *value; /* NULL: not set */
        unsigned char default_flags;
        entries expected;
        unsigned char start; /* what the channel start gets */
    } cases[] = {
        {NULL, 0x03, {}, 0x03},
        {"", 0x03, {}, 0x03},
        {"+start", 0x03, {{"start", 0xff}}, 0xff},
        {"start", 0x03, {{"start", 0xff}}, 0xff},
        {"-start", 0x03, {{"start", 0x00}}, 0x00},
        {"trace+start", 0x03, {{"start", 0x0b}}, 0x0b},
        {"err-start", 0x03, {{"start", 0x01}}, 0x01},
        {"warn+all", 0x07, {}, 0x07},
        {"fixme-all", 0x02, {}, 0x02},
        {"-all", 0x00, {}, 0x00},
        {"+all", 0xff, {}, 0xff},
        {"-all,+start", 0x00, {{"start", 0xff}}, 0xff},
        {"+start,-all", 0x00, {{"start", 0xff}}, 0xff},
        {"-all,err+start", 0x00, {{"start", 0x02}}, 0x02},
        {"trace+start,-start", 0x03, {{"start", 0x00}}, 0x00},
        {"-start,trace+start", 0x03, {{"start", 0x08}}, 0x08},
        {"warn+start,+all", 0xff, {{"start", 0x07}}, 0x07},
        {"+timestamp,+pid", 0x03, {{"pid", 0xff}, {"timestamp", 0xff}}, 0x03},
        {"Trace+start", 0x03, {}, 0x03},
        {"debug+start", 0x03, {}, 0x03},
        {"+abcdefghijklmn", 0x03, {{"abcdefghijklmn", 0xff}}, 0x03},
        {"+abcdefghijklmno", 0x03, {}, 0x03},
        {"warn", 0x03, {{"warn", 0xff}}, 0x03},
        {"++start", 0x03, {{"+start", 0xff}}, 0x03},
        {"+", 0x03, {}, 0x03},
        {"err+", 0x03, {}, 0x03},
        {",,,", 0x03, {}, 0x03},
        /* accumulation, case, names with operators in them, all after entries */
        {"trace+start,warn+start", 0x03, {{"start", 0x0f}}, 0x0f},
        {"+Start", 0x03, {{"Start", 0xff}}, 0x03},
        {"warn+a-b", 0x03, {{"a-b", 0x07}}, 0x03},
        {"trace+start,+all,-all", 0x00, {{"start", 0x0b}}, 0x0b},
        {"-all,trace+start,+all", 0xff, {{"start", 0x08}}, 0x08},
        {"-,trace-,bogus+x,err+start,,", 0x03, {{"start", 0x03}}, 0x03},
    };
    for (auto &c : cases) {
        kivo_debug_reset_for_tests();
        if (c.value)
            switches(c.value);
        else
            unsetenv("KIVODEBUG");
        __kivo_debug_channel start = {0xff, "start"};
        // This lookup is what reads the switches; the state and the table are looked at only after
        // it.
        unsigned char got = __kivo_dbg_get_channel_flags(&start);
        const char *what = c.value ? c.value : "(not set)";
        EXPECT_EQ(got, c.start) << what;
        EXPECT_EQ(state().default_flags, c.default_flags) << what;
        EXPECT_EQ(table(), c.expected) << what;
        /* the record takes the default only when it has no entry */
        bool has_entry = std::any_of(c.expected.begin(), c.expected.end(), [](auto &e) { return e.first == "start"; });
        EXPECT_EQ(start.flags, has_entry ? 0xff : c.default_flags) << what;
        expect_invariants(what);
    }
}

TEST_F(DebugTest, TableGrowsAndStaysSorted)
{
    /* names in a scrambled order */
    std::vector<std::string> names;
    // 41 is prime, so the 40 names are all different: ch00, ch17, ch34, ch10 and so on. Neither
    // appending nor prepending alone would keep them sorted.
    for (int k = 0; k < 40; k++) {
        char name[8];
        snprintf(name, sizeof(name), "ch%02d", k * 17 % 41);
        names.push_back(name);
    }
    for (int n = 1; n <= 40; n++) {
        kivo_debug_reset_for_tests();
        std::string value;
        for (int k = 0; k < n; k++)
            value += (k ? ",+" : "+") + names[k];
        switches(value.c_str());
        __kivo_debug_channel ch = {0xff, "dbgtest"};
        __kivo_dbg_get_channel_flags(&ch);

        kivo_debug_state s = state();
        EXPECT_EQ(s.nb_options, n);
        // The table doubles only when an entry no longer fits: 16 entries still have size 16, the
        // 17th makes it 32 and the 33rd 64.
        EXPECT_EQ(s.options_size, n <= 16 ? 16 : n <= 32 ? 32 : 64) << n;
        expect_invariants(value.c_str());
        std::vector<std::string> want(names.begin(), names.begin() + n);
        std::sort(want.begin(), want.end());
        entries e = table();
        // The second bound keeps a table that came out too short from being read past its end; the
        // count check above has reported it by then.
        for (int k = 0; k < n && k < (int)e.size(); k++)
            EXPECT_EQ(e[k], std::make_pair(want[k], (unsigned char)0xff)) << n;
        /* every entry is found by the lookup */
        for (int k = 0; k < n; k++) {
            __kivo_debug_channel named = {0xff, ""};
            strcpy(named.name, names[k].c_str());
            // A name that was not found would give the default 0x03, so 0xff shows that the entry
            // itself was reached.
            EXPECT_EQ(__kivo_dbg_get_channel_flags(&named), 0xff) << names[k];
        }
    }
}

/* ---- binding: once per primitive per process, so each case runs in a fresh one ---- */

std::string captured;

extern "C" int recording_output(const char *text)
{
    captured += text;
    // Unlike the length of any text logged here ("trace 2\n" has 8), so a result of 42 can only
    // have come from this function.
    return 42;
}

extern "C" unsigned char trace_only_flags(struct __kivo_debug_channel *) { return 0x08; }

template <class F> FARPROC as_export(F *fn) { return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(fn)); }

/* Each runs in a fresh process, and ends it with 0 when all held. */
[[noreturn]] void registered_exports_are_used()
{
    // Both must be registered before the first message, which binds the primitives for the rest of
    // the process.
    kivo::register_export("ntdll.dll", "__kivo_dbg_output", as_export(recording_output));
    kivo::register_export("ntdll.dll", "__kivo_dbg_get_channel_flags", as_export(trace_only_flags));
    __kivo_debug_channel ch = {0xff, "bindtest"};
    int off = kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "err %d\n", 1);
    int on = kivo_dbg_log(__KIVO_DBCL_TRACE, &ch, "fn", "trace %d\n", 2);
    /* the platform decides the flags, so the switches are never read */
    kivo_debug_state s = state();
    // The err message is refused because the registered function allows trace only, although err
    // is on by default. nb_options is still -1, its value before the switches are read.
    bool ok = off == -1 && on == 42 && captured == "trace 2\n" && s.nb_options == -1;
    fprintf(stderr, "off=%d on=%d captured='%s' nb_options=%d\n", off, on, captured.c_str(), s.nb_options);
    _exit(ok ? 0 : 1);
}

[[noreturn]] void binding_keeps_the_last_error()
{
    __kivo_debug_channel ch = {0xff, "bindtest"};
    // Set before any primitive is used in this process, so that the copy and the log call each do
    // their first binding with 1234 in place. Each value is fetched right after its call, before
    // anything else can change it.
    SetLastError(1234);
    const char *copy = __kivo_dbg_strdup("x");
    DWORD after_strdup = GetLastError();
    kivo_dbg_log(__KIVO_DBCL_ERR, &ch, "fn", "%s\n", copy);
    DWORD after_log = GetLastError();
    fprintf(stderr, "after strdup %u, after log %u\n", (unsigned)after_strdup, (unsigned)after_log);
    _exit(after_strdup == 1234 && after_log == 1234 ? 0 : 1);
}

TEST(DebugBinding, RegisteredExportsAreUsed)
{
    // The threadsafe style starts the test program again for the child, where no earlier test has
    // bound anything. A plain fork would inherit the bindings of this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(registered_exports_are_used(), testing::ExitedWithCode(0), "");
}

TEST(DebugBinding, BindingKeepsTheLastError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(binding_keeps_the_last_error(), testing::ExitedWithCode(0), "");
}

} // namespace
