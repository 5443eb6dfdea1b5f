#!/usr/bin/env bash
# The argument path: `start /b /wait /unix /bin/true` with 1,000 arguments of
# 100 bytes against its floor, bench/join_peer.c built static-pie as start is
# (a launcher that joins its arguments by the Windows quoting rules, in a byte
# loop, and posix_spawns the program with them), in three kinds: *plain* (100
# letters each), *paths* (Windows paths with blanks, quotes and backslashes,
# some 16 of them in each) and *thick* (60 % quotes, backslashes and blanks,
# each a third of them, at random). Runs are paired (bench/pair_timer.c, the
# order alternating); medians of wall time are compared as a ratio. Then the
# instructions of start's own process and of the floor's (callgrind, children
# not traced, env -i PATH=/usr/bin:/bin) with and without the arguments: the
# difference per argument byte is what the argument path costs (start: the
# runtime's conversion of its argv to UTF-16, the joining, the composition of
# the command line, CreateProcessW's splitting and conversion back to UTF-8).
#
#   bench/args_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-301}
cmake --build "$build" --target join_peer_static pair_timer >/dev/null
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$(built "$build/start")" "$build/bench/join_peer_static" "$dir/" # copies, as installed
start_exe=$dir/start floor=$dir/join_peer_static
pair_timer=$(built "$build/bench/pair_timer")
unset KIVODEBUG

mapfile -t plain < <(for ((i = 0; i < 1000; i++)); do printf 'a%.0s' {1..100}; echo; done)
mapfile -t paths < <(for ((i = 0; i < 1000; i++)); do
  printf '%s' "C:\\Program Files\\App $i\\sub dir\\\"quoted\\\" name.txt with words, and more, and more....."
  echo; done | cut -c1-100)
mapfile -t thick < <(awk 'BEGIN {srand(7); s = "\"\\ "; for (i = 0; i < 1000; i++) {a = "";
  for (j = 0; j < 100; j++) a = a (rand() < 0.6 ? substr(s, int(rand() * 3) + 1, 1) : sprintf("%c", 97 + int(rand() * 26)));
  print a}}')
bytes() { local n=0 a; for a in "$@"; do n=$((n + ${#a})); done; echo "$n"; }

# Timed by pair_timer, so that this shell's own work with the long lists is in neither figure.
printf 'wall, %d pairs (start, floor: median us; ratio)\n' "$runs"
for kind in plain paths thick; do
  declare -n args=$kind
  read -r s p ratio < <("$pair_timer" "$runs" "$start_exe" /b /wait /unix /bin/true "${args[@]}" -- \
    "$floor" /bin/true "${args[@]}")
  printf '  %-6s start %d us, floor %d us, ratio %.2f\n' "$kind" "$s" "$p" "$ratio"
done

if command -v valgrind >/dev/null; then
  count_env=(env -i PATH=/usr/bin:/bin)
  none=$(count_instructions "$start_exe" /b /wait /unix /bin/true)
  floor_none=$(count_instructions "$floor" /bin/true)
  printf 'instructions without arguments: start %s, floor %s\n' "$none" "$floor_none"
  for kind in plain paths thick; do
    declare -n args=$kind
    n=$(bytes "${args[@]}")
    with=$(count_instructions "$start_exe" /b /wait /unix /bin/true "${args[@]}")
    floor_with=$(count_instructions "$floor" /bin/true "${args[@]}")
    awk -v k="$kind" -v w="$with" -v z="$none" -v fw="$floor_with" -v fz="$floor_none" -v n="$n" \
      'BEGIN {printf "  %-6s %d bytes: start %.1f, floor %.1f instructions a byte\n", k, n, (w - z) / n, (fw - fz) / n}'
  done
fi
