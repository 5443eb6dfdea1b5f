/* The debug-message path, the yardstick for work on the channels: a TRACE
 * with a string argument where its class is off, on a channel that KIVODEBUG
 * does not name and on one it names; one where it is on, written to
 * /dev/null; and the first message of a process, which reads KIVODEBUG.
 *
 *   build/bench/debug_bench [--benchmark_repetitions=N ...]
 */
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>

#include "kivo/debug.h"
#include "kivo/debug_internal.h"
#include "kivo/wstr.h"

KIVO_DEFINE_DEBUG_CHANNEL(unnamed);  /* no switch of its own: the defaults, trace off */
KIVO_DEFINE_DEBUG_CHANNEL(named);    /* a switch of its own that leaves trace off */
KIVO_DEFINE_DEBUG_CHANNEL(traced);   /* a switch that turns trace on */
KIVO_DEFINE_DEBUG_CHANNEL(fresh);    /* the one message of a new process */

namespace {

const char switches[] = "warn+named,trace+traced";
const WCHAR path[] = WSTR("C:\\Program Files\\Kivo\\bin\\tool.exe");

#define SEARCH_TRACE(channel) \
    KIVO_DBG_LOG(__KIVO_DBCL_TRACE, channel, "Searching for '%s'\n", kivo_dbgstr_w(path))

/* As a process starts: KIVODEBUG as given, nothing read yet, every channel fresh. */
void new_process(const char *kivodebug)
{
    if (kivodebug)
        setenv("KIVODEBUG", kivodebug, 1);
    else
        unsetenv("KIVODEBUG");
    kivo_debug_reset_for_tests();
    for (auto *ch : {&__kivo_dbch_unnamed, &__kivo_dbch_named, &__kivo_dbch_traced, &__kivo_dbch_fresh})
        ch->flags = 0xff;
}

/* stderr to /dev/null while it lives. */
struct quiet_stderr {
    int saved = dup(2);
    quiet_stderr()
    {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~quiet_stderr()
    {
        dup2(saved, 2);
        close(saved);
    }
};

/* After the channel's first message, which settles its flags. */
void Message(benchmark::State &state, struct __kivo_debug_channel *channel)
{
    quiet_stderr quiet;
    new_process(switches);
    SEARCH_TRACE(channel);
    for (auto _ : state) {
        SEARCH_TRACE(channel);
        benchmark::ClobberMemory(); /* the flags are read afresh each time, as by separate calls */
    }
}
BENCHMARK_CAPTURE(Message, TraceOff_ChannelWithoutSwitch, &__kivo_dbch_unnamed);
BENCHMARK_CAPTURE(Message, TraceOff_ChannelWithSwitch, &__kivo_dbch_named);
BENCHMARK_CAPTURE(Message, TraceOn_ToDevNull, &__kivo_dbch_traced);

/* Timed by hand: only the message, not the reset before it. The primitives are
 * bound once per process and stay bound, so their look-up is not in it. */
void FirstMessage(benchmark::State &state, const char *kivodebug)
{
    for (auto _ : state) {
        new_process(kivodebug);
        auto begin = std::chrono::steady_clock::now();
        SEARCH_TRACE(&__kivo_dbch_fresh);
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
    }
}
BENCHMARK_CAPTURE(FirstMessage, KIVODEBUG_unset, nullptr)->UseManualTime();
BENCHMARK_CAPTURE(FirstMessage, KIVODEBUG_four_switches, "warn+named,trace+traced,-nls,+timestamp")->UseManualTime();

} // namespace

BENCHMARK_MAIN();
