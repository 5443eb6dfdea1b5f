#!/usr/bin/env bash
# The argument path: `start /b /wait /unix /bin/true` with 1,000 arguments of
# 100 bytes against bench/spawn_peer.c (posix_spawn and wait) with the same
# arguments. Runs are paired (bench/pair_timer.c, the order alternating);
# medians of wall time are compared as a ratio. Then the instructions of start's own process
# (callgrind, children not traced, a minimal environment) with and without the
# arguments, and what they cost per argument byte: the joining, the
# composition of the command line, its splitting and conversion, and the
# runtime's own conversion of start's argv.
#
#   bench/args_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-300}
start_exe=$(built "$build/start")
cmake --build "$build" --target spawn_peer pair_timer >/dev/null
spawn_peer=$(realpath "$build/bench/spawn_peer")
pair_timer=$(realpath "$build/bench/pair_timer")
unset KIVODEBUG

# Plain text, and paths with blanks, quotes and backslashes (quoted and escaped on the way).
mapfile -t plain < <(for ((i = 0; i < 1000; i++)); do printf 'a%.0s' {1..100}; echo; done)
mapfile -t mixed < <(for ((i = 0; i < 1000; i++)); do
  printf '%s' "C:\\Program Files\\App $i\\sub dir\\\"quoted\\\" name.txt with words, and more, and more....."
  echo; done | cut -c1-100)
bytes() { local n=0 a; for a in "$@"; do n=$((n + ${#a})); done; echo "$n"; }

# Timed by pair_timer, so that this shell's own work with the long lists is in neither figure.
printf 'runs: %d (paired)\n' "$runs"
for kind in plain mixed; do
  declare -n args=$kind
  read -r s p ratio < <("$pair_timer" "$runs" "$start_exe" /b /wait /unix /bin/true "${args[@]}" -- \
    "$spawn_peer" /bin/true "${args[@]}")
  printf '%-6s median wall: start %d us, spawn_peer %d us, ratio %.2f\n' "$kind" "$s" "$p" "$ratio"
done

if command -v valgrind >/dev/null; then
  count_env=(env -i PATH=/usr/bin:/bin)
  none=$(count_instructions "$start_exe" /b /wait /unix /bin/true)
  printf 'instructions without arguments: %s\n' "$none"
  for kind in plain mixed; do
    declare -n args=$kind
    n=$(bytes "${args[@]}")
    with=$(count_instructions "$start_exe" /b /wait /unix /bin/true "${args[@]}")
    awk -v k="$kind" -v w="$with" -v z="$none" -v n="$n" \
      'BEGIN {printf "%-6s %d bytes: %d instructions, %.1f a byte more than without\n", k, n, w, (w - z) / n}'
  done
fi
