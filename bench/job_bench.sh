#!/usr/bin/env bash
# Kill-on-close as the program in the job meets it, and as start pays for it.
#
# What `start /b /wait /unix` costs a program against the same program run
# directly, paired (pair_timer: medians of wall time, and their ratio): one
# that takes 100,000 signals (the tests' probe, PROBE_SIGNALS), and a shell
# loop that starts 300 programs. Then the guard itself: `start /b /wait /unix
# /bin/true` with its child tied to start by the kernel, against the same start
# made to find no tie (tests' start_faults with KIVO_FAULT_NO_TIE=1; the shipped
# start has no such switch), so that a watchdog is forked for the child. Both
# runs are of start_faults, so that only the guard differs: median wall times
# as a ratio, the CPU time of a start with everything it forks (user + system,
# from the shell's children times over all runs), and the instructions of
# start's own process.
#
#   bench/job_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-500}
start_exe=$(built "$build/start")
faults=$(built "$build/start_faults")
probe=$(built "$build/tests/probe")
cmake --build "$build" --target pair_timer >/dev/null
pair_timer=$(built "$build/bench/pair_timer")
unset KIVODEBUG KIVO_FAULT_NO_TIE PROBE_OUT

printf 'a program under start /b /wait /unix, against the program alone (median us, us, ratio):\n'
printf '  100,000 signals: %s\n' "$(PROBE_SIGNALS=100000 "$pair_timer" 21 \
  "$start_exe" /b /wait /unix "$probe" -- "$probe")"
loop='i=0; while [ $i -lt 300 ]; do /bin/true; i=$((i + 1)); done'
printf '  300 programs started by a shell: %s\n' "$(
  "$pair_timer" 21 "$start_exe" /b /wait /unix /bin/sh -c "$loop" -- /bin/sh -c "$loop")"

run_tied() { "$faults" /b /wait /unix /bin/true; }
run_watchdog() { KIVO_FAULT_NO_TIE=1 "$faults" /b /wait /unix /bin/true; }
names=(tied watchdog)
run_paired
m_tied=$(median "${times[tied]}")
m_watchdog=$(median "${times[watchdog]}")
printf 'the guard, %d paired runs:\n' "$runs"
awk -v t="$m_tied" -v w="$m_watchdog" \
  'BEGIN {printf "  median wall: tied %d us, watchdog %d us; watchdog / tied %.3f\n", t, w, w / t}'

# CPU of this shell's children so far, in seconds, user + system (times runs
# in this shell: in a command substitution it would see the subshell's).
cpu_file=$(mktemp)
trap 'rm -f "$cpu_file"' EXIT
cpu_seconds() { awk 'NR == 2 {gsub(/[ms]/, " "); print $1 * 60 + $2 + $3 * 60 + $4}' "$cpu_file"; }
for name in tied watchdog; do
  times >"$cpu_file"
  before=$(cpu_seconds)
  for ((i = 0; i < runs; i++)); do "run_$name"; done
  times >"$cpu_file"
  after=$(cpu_seconds)
  awk -v n="$name" -v b="$before" -v a="$after" -v r="$runs" \
    'BEGIN {printf "  cpu per start, %s: %.3f ms\n", n, (a - b) * 1000 / r}'
done

if command -v valgrind >/dev/null; then
  printf '  instructions, start /b /wait /unix /bin/true: %s\n' \
    "$(count_instructions "$start_exe" /b /wait /unix /bin/true)"
  printf '  instructions, tied: %s\n' "$(count_instructions "$faults" /b /wait /unix /bin/true)"
  printf '  instructions, watchdog: %s\n' \
    "$(KIVO_FAULT_NO_TIE=1 count_instructions "$faults" /b /wait /unix /bin/true)"
fi
