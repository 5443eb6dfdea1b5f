#!/usr/bin/env bash
# Kill-on-close with and without a process for it: `start /b /wait /unix
# /bin/true`, its child tied to start by the kernel, against the same start
# made to find tracing refused, so that a watchdog is forked for the child
# (tests' start_faults with KIVO_FAULT_NO_TRACE=1; the shipped start has no
# such switch). Both runs are of start_faults, so that only the guard differs.
# Paired runs (the order rotating), medians of wall time as a ratio; the CPU
# time of a start with everything it forks (user + system, from the shell's
# children times over all runs), and the instructions of start's own process.
#
#   bench/job_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-500}
faults=$(realpath "$build/tests/start_faults")
[ -x "$faults" ] || { echo "no $faults: build the tests first" >&2; exit 1; }
unset KIVODEBUG KIVO_FAULT_NO_TRACE

run_tied() { "$faults" /b /wait /unix /bin/true; }
run_watchdog() { KIVO_FAULT_NO_TRACE=1 "$faults" /b /wait /unix /bin/true; }
names=(tied watchdog)
run_paired
m_tied=$(median "${times[tied]}")
m_watchdog=$(median "${times[watchdog]}")
printf 'runs: %d (paired)\n' "$runs"
awk -v t="$m_tied" -v w="$m_watchdog" \
  'BEGIN {printf "median wall: tied %d us, watchdog %d us; watchdog / tied %.3f\n", t, w, w / t}'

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
    'BEGIN {printf "cpu per start, %s: %.3f ms\n", n, (a - b) * 1000 / r}'
done

if command -v valgrind >/dev/null; then
  printf 'instructions, tied: %s\n' "$(count_instructions "$faults" /b /wait /unix /bin/true)"
  printf 'instructions, watchdog: %s\n' \
    "$(KIVO_FAULT_NO_TRACE=1 count_instructions "$faults" /b /wait /unix /bin/true)"
fi
