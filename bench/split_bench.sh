#!/usr/bin/env bash
# The main route, `start /b /wait /unix /bin/true`, against its floor: the
# plain C posix_spawn-and-wait peer (bench/spawn_peer.c) built static-pie
# (spawn_peer_static), as start is, and dynamic (spawn_peer) beside it.
#
# - Wall time: paired by pair_timer (posix_spawn and wait, the order
#   alternating each pair), medians, three runs of the given number of pairs.
# - Instructions of each one's own process (callgrind, children not traced) in
#   a minimal environment (env -i PATH=/usr/bin:/bin) and in the caller's.
# - System calls (strace, where it is installed): start's own, and its child's
#   before it executes /bin/true; how often the target is opened and read, and
#   each link resolved.
# - Memory: VmRSS of start and of the floor while their child (/bin/sleep)
#   runs, and their peak, VmHWM, read after 0.5 s (the median of 5).
#
#   bench/split_bench.sh [build-dir] [pairs]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"

build=${1:-build}
pairs=${2:-2001}
cmake --build "$build" --target spawn_peer spawn_peer_static pair_timer >/dev/null
# copies, as an installation has them: a program the linker has just written costs more to start
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$(built "$build/start")" "$build/bench/spawn_peer" "$build/bench/spawn_peer_static" "$dir/"
start_exe=$dir/start peer=$dir/spawn_peer peer_static=$dir/spawn_peer_static
pair_timer=$(built "$build/bench/pair_timer")
unset KIVODEBUG
minimal=(env -i PATH=/usr/bin:/bin)

printf 'wall, %d pairs a run (median us, median us, ratio):\n' "$pairs"
for run in 1 2 3; do
  printf '  start / static floor, run %d: %s\n' "$run" \
    "$("$pair_timer" "$pairs" "$start_exe" /b /wait /unix /bin/true -- "$peer_static" /bin/true)"
done
printf '  start / dynamic peer:       %s\n' \
  "$("$pair_timer" "$pairs" "$start_exe" /b /wait /unix /bin/true -- "$peer" /bin/true)"

if command -v valgrind >/dev/null; then
  counts() {
    printf '  %-40s %s\n' "start /b /wait /unix /bin/true" \
      "$(count_instructions "$start_exe" /b /wait /unix /bin/true)"
    for program in "$peer_static" "$peer"; do
      printf '  %-40s %s\n' "$(basename "$program") /bin/true" "$(count_instructions "$program" /bin/true)"
    done
  }
  printf 'instructions, minimal environment (%d variables):\n' "$("${minimal[@]}" env | wc -l)"
  "${minimal[@]}" bash -c "source '$here/lib.sh'; start_exe='$start_exe' peer='$peer' \
    peer_static='$peer_static'; $(declare -f counts); counts"
  printf 'instructions, this environment (%d variables):\n' "$(env | wc -l)"
  counts
fi

if command -v strace >/dev/null; then
  trace=$dir/trace
  calls() { # file pid: its system calls, the signal lines and resumptions left out
    awk -v p="$2" '$1 == p && !/resumed>/ && !/^[0-9]+ +(---|\+\+\+)/' "$1"
  }
  "${minimal[@]}" strace -f -o "$trace" "$start_exe" /b /wait /unix /bin/true
  parent=$(awk 'NR == 1 {print $1}' "$trace")
  child=$(awk -v p="$parent" '$1 != p {print $1; exit}' "$trace")
  mine=$(calls "$trace" "$parent" | wc -l)
  before_exec=$(calls "$trace" "$child" | awk '/execve\(/ {exit} {n++} END {print n + 0}')
  "${minimal[@]}" strace -f -o "$trace.peer" "$peer_static" /bin/true
  floor_parent=$(awk 'NR == 1 {print $1}' "$trace.peer")
  floor_child=$(awk -v p="$floor_parent" '$1 != p {print $1; exit}' "$trace.peer")
  floor_mine=$(calls "$trace.peer" "$floor_parent" | wc -l)
  floor_before=$(calls "$trace.peer" "$floor_child" | awk '/execve\(/ {exit} {n++} END {print n + 0}')
  printf 'system calls (strace): start %d, its child before the exec %d; the static floor %d and %d\n' \
    "$mine" "$before_exec" "$floor_mine" "$floor_before"
  # the target's opens, and the reads of each descriptor it was opened as, up to its close
  calls "$trace" "$parent" | awk '
    /open(at)?\(.*\/bin\/true"/ {opens++; fd[$NF] = 1}
    /^[0-9]+ +(pread64|read)\(/ {split($2, a, /[(,]/); if (a[2] in fd) reads++}
    /^[0-9]+ +close\(/ {split($2, a, /[()]/); delete fd[a[2]]}
    /readlink\(/ {name = $2; sub(/^readlink\("/, "", name); sub(/",$/, "", name); links[name]++}
    END {
      printf "  start: target opened %d, its headers read %d; readlinks:", opens, reads
      for (l in links) printf " %s %d", l, links[l]
      print ""
    }'
fi

status_kib() { # a field of /proc/PID/status of the command's process while its child sleeps, the median of 5
  local field=$1
  shift
  for _ in 1 2 3 4 5; do
    "$@" &
    local p=$!
    sleep 0.5
    awk -v f="$field:" '$1 == f {print $2}' "/proc/$p/status"
    wait "$p"
  done | sort -n | sed -n 3p
}
for field in VmRSS VmHWM; do
  s=$(status_kib $field "$start_exe" /b /wait /unix /bin/sleep 1)
  f=$(status_kib $field "$peer_static" /bin/sleep 1)
  awk -v w="$field" -v s="$s" -v f="$f" \
    'BEGIN {printf "%s %s, KiB: start %d, static floor %d, ratio %.2f\n", w, w == "VmRSS" ? "while waiting" : "(its peak)", s, f, s / f}'
done
