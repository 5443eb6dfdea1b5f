#!/usr/bin/env bash
# Starting a program and waiting for it: `start /b /wait` against
# `timeout 100 /bin/true` (both start a child and wait) and against a plain C
# posix_spawn-and-wait program (bench/spawn_peer.c, the build's target
# spawn_peer). The target is given in
# the two forms that reach it: `/unix /bin/true` (a Unix name, translated) and
# `Z:\bin\true` (a DOS name with a path, searched for: the wildcard probe and
# the PATHEXT probes in its directory). A slash-led name without /unix is an
# option to start, so `start /b /wait /bin/true` is not one of them. Runs are
# paired (all four in turn, the order rotating); medians of wall time are
# compared as ratios. Then the instruction counts of each launcher's own
# process (callgrind, children not traced), the repeatable figure.
#
#   bench/start_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-300}
start_exe=$(built "$build/start")

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cmake --build "$build" --target spawn_peer >/dev/null
spawn_peer=$(realpath "$build/bench/spawn_peer")
# The same program in a directory of its own: what start costs when the
# target's directory is small.
mkdir "$dir/small"
cp /bin/true "$dir/small/true"
unset KIVODEBUG

dos_target='Z:\bin\true'
small="Z:${dir//\//\\}\\small\\true"
"$start_exe" /b /wait /unix /bin/true
"$start_exe" /b /wait "$dos_target"
"$start_exe" /b /wait "$small"

run_unix() { "$start_exe" /b /wait /unix /bin/true; }
run_dos() { "$start_exe" /b /wait "$dos_target"; }
run_timeout() { timeout 100 /bin/true; }
run_peer() { "$spawn_peer" /bin/true; }
names=(unix dos timeout peer)

run_paired
m_unix=$(median "${times[unix]}")
m_dos=$(median "${times[dos]}")
m_timeout=$(median "${times[timeout]}")
m_peer=$(median "${times[peer]}")
printf 'runs: %d (paired)\n' "$runs"
printf '%-40s %10s\n' "median wall (us)" ""
printf '%-40s %10s\n' "start /b /wait /unix /bin/true" "$m_unix" "start /b /wait $dos_target" "$m_dos" \
  "timeout 100 /bin/true" "$m_timeout" "spawn_peer /bin/true" "$m_peer"
for form in unix dos; do
  m=$([ "$form" = unix ] && echo "$m_unix" || echo "$m_dos")
  awk -v f="$form" -v s="$m" -v t="$m_timeout" -v p="$m_peer" \
    'BEGIN {printf "start (%s) / timeout: %.2f   start (%s) / spawn_peer: %.2f\n", f, s / t, f, s / p}'
done

if command -v valgrind >/dev/null; then
  printf 'instructions, start /b /wait /unix /bin/true: %s\n' "$(count_instructions "$start_exe" /b /wait /unix /bin/true)"
  printf 'instructions, start /b /wait %s: %s\n' "$dos_target" "$(count_instructions "$start_exe" /b /wait "$dos_target")"
  printf 'instructions, start /b /wait (small directory): %s\n' "$(count_instructions "$start_exe" /b /wait "$small")"
  printf 'instructions, timeout 100 /bin/true: %s\n' "$(count_instructions "$(command -v timeout)" 100 /bin/true)"
  printf 'instructions, spawn_peer /bin/true: %s\n' "$(count_instructions "$spawn_peer" /bin/true)"
fi
