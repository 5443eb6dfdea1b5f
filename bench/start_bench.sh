#!/usr/bin/env bash
# Starting a program and waiting for it: `start /b /wait true` against
# `timeout 100 /bin/true` (both start a child and wait) and against a plain C
# posix_spawn-and-wait program (bench/spawn_peer.c). Runs are paired (the
# three in turn, the order rotating); medians of wall time are compared as
# ratios. Then the instruction counts of each launcher's own process
# (callgrind, children not traced), the repeatable figure.
#
#   bench/start_bench.sh [build-dir] [runs]
set -euo pipefail

build=${1:-build}
runs=${2:-300}
start_exe=$(realpath "$build/start")
here=$(dirname "$(realpath "$0")")
[ -x "$start_exe" ] || { echo "no $start_exe: build first" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cc -O2 -o "$dir/spawn_peer" "$here/spawn_peer.c"
# The same program in a directory of its own: what start costs when the
# target's directory is small.
mkdir "$dir/small"
cp /bin/true "$dir/small/true"
unset KIVODEBUG

# The target as the user types it; a slash-led name reads as an option to
# start, so fall back to its DOS form.
target=/bin/true
"$start_exe" /b /wait "$target" >/dev/null 2>&1 || target='Z:\bin\true'
small="Z:${dir//\//\\}\\small\\true"
"$start_exe" /b /wait "$target"
"$start_exe" /b /wait "$small"

run_start() { "$start_exe" /b /wait "$target"; }
run_timeout() { timeout 100 /bin/true; }
run_peer() { "$dir/spawn_peer" /bin/true; }
names=(start timeout peer)

declare -A times
elapsed_us() {
  local t0=$EPOCHREALTIME
  "$1"
  local t1=$EPOCHREALTIME
  echo $(((${t1/./} - ${t0/./})))
}
for ((i = 0; i < runs; i++)); do
  for ((k = 0; k < 3; k++)); do
    name=${names[$(((i + k) % 3))]}
    times[$name]+="$(elapsed_us "run_$name") "
  done
done

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
m_start=$(median "${times[start]}")
m_timeout=$(median "${times[timeout]}")
m_peer=$(median "${times[peer]}")
printf 'runs: %d (paired)\n' "$runs"
printf '%-36s %10s\n' "median wall (us)" ""
printf '%-36s %10s\n' "start /b /wait $target" "$m_start" "timeout 100 /bin/true" "$m_timeout" \
  "spawn_peer /bin/true" "$m_peer"
awk -v s="$m_start" -v t="$m_timeout" -v p="$m_peer" \
  'BEGIN {printf "start / timeout:    %.2f\nstart / spawn_peer: %.2f\n", s / t, s / p}'

if command -v valgrind >/dev/null; then
  # Forked children that never exec report too: keep the first process's figure.
  count() {
    valgrind --tool=callgrind --trace-children=no --callgrind-out-file=/dev/null "$@" 2>&1 |
      awk 'NR == 1 {pid = $1} $1 == pid && /Collected/ {print $4}'
  }
  printf 'instructions, start /b /wait %s: %s\n' "$target" "$(count "$start_exe" /b /wait "$target")"
  printf 'instructions, start /b /wait (small directory): %s\n' "$(count "$start_exe" /b /wait "$small")"
  printf 'instructions, timeout 100 /bin/true: %s\n' "$(count "$(command -v timeout)" 100 /bin/true)"
  printf 'instructions, spawn_peer /bin/true: %s\n' "$(count "$dir/spawn_peer" /bin/true)"
fi
