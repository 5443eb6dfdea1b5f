#!/usr/bin/env bash
# The path search along a long PATH: 100 directories of 1,000 files each, the
# name found in the last of them ("found") or in none ("nowhere"). Runs are
# paired (the commands in turn, the order alternating); medians of wall time
# are compared as ratios, also net of the cost of starting any program
# (/bin/true run the same way). Compared:
#   search  the launcher's own search_path in a process of its own
#           (bench/search_driver.cpp, the build's target search_driver)
#   peer    bench/search_peer.c (target search_peer): the same probes, each
#           directory read once
#   start   the whole launcher: `start tool`, which also starts the hit,
#           against `search_peer -x tool`, which does too; and `start nothere`,
#           which then also asks the shell, against the peer's plain search
# Instruction counts come from callgrind when valgrind is installed. Then,
# along a PATH of 100 directories of 10,000 files each: the peak resident
# memory of the search and the peer (GNU time's %M, with what they wait for,
# the median of 5 runs; skipped without /usr/bin/time), and start's own peak,
# VmHWM of its process (`start /b /wait tool`, read while the program it
# found sleeps) against the floor, the peer built static-pie as start is
# (`search_peer_static -w tool`, which waits too), the median of 5; with
# strace, whether the names the listing answered are looked at again.
#
#   bench/search_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=$(realpath "${1:-build}")
runs=${2:-100}
[ -x "$build/start" ] || { echo "no $build/start: build first" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

cmake --build "$build" --target search_driver search_peer >/dev/null
driver=$build/bench/search_driver
peer=$build/bench/search_peer

# 100 directories of 1,000 files; tool.exe (a program) in the last one.
list=
for ((d = 1; d <= 100; d++)); do
  p=$(printf '%s/path/dir%03d' "$dir" "$d")
  mkdir -p "$p"
  for ((i = 0; i < 1000; i++)); do
    : >"$p/lib$i-$d.so"
  done
  list+=${list:+:}$p
done
cp /bin/true "$dir/path/dir100/tool.exe"
mkdir "$dir/cwd" "$dir/prefix"
cd "$dir/cwd"
unset PATHEXT KIVODEBUG
export KIVOPREFIX=$dir/prefix

# Each must give the expected answer before it is timed.
want=$dir/path/dir100/tool.exe
[ "$(PATH=$list "$driver" tool)" = "Z:${want//\//\\}" ] || { echo "search: wrong hit" >&2; exit 1; }
[ "$(PATH=$list "$peer" tool)" = "$want" ] || { echo "peer: wrong hit" >&2; exit 1; }
! PATH=$list "$driver" nothere >/dev/null || { echo "search: found nothere" >&2; exit 1; }
! PATH=$list "$peer" nothere >/dev/null || { echo "peer: found nothere" >&2; exit 1; }
PATH=$list "$build/start" tool

run_search_found() { PATH=$list "$driver" tool >/dev/null; }
run_peer_found() { PATH=$list "$peer" tool >/dev/null; }
run_search_nowhere() { PATH=$list "$driver" nothere >/dev/null || true; }
run_peer_nowhere() { PATH=$list "$peer" nothere >/dev/null || true; }
run_start_found() { PATH=$list "$build/start" tool >/dev/null; }
run_peerx_found() { PATH=$list "$peer" -x tool >/dev/null; }
run_start_nowhere() { PATH=$list "$build/start" nothere >/dev/null 2>&1 || true; }
run_true() { PATH=$list /bin/true; }
names=(search_found peer_found search_nowhere peer_nowhere start_found peerx_found start_nowhere true)

run_paired
declare -A med
for name in "${names[@]}"; do
  med[$name]=$(median "${times[$name]}")
done
base=${med[true]}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
net() { awk -v a="$1" -v b="$2" -v z="$base" 'BEGIN {printf "%.2f", (a - z) / (b - z)}'; }

echo "median wall time of $runs paired runs, microseconds (starting /bin/true: $base)"
printf '%-14s %10s %10s %7s %7s\n' case launcher peer ratio net
for c in found nowhere; do
  printf '%-14s %10s %10s %7s %7s\n' "search $c" "${med[search_$c]}" "${med[peer_$c]}" \
    "$(ratio "${med[search_$c]}" "${med[peer_$c]}")" "$(net "${med[search_$c]}" "${med[peer_$c]}")"
done
printf '%-14s %10s %10s %7s %7s\n' "start found" "${med[start_found]}" "${med[peerx_found]}" \
  "$(ratio "${med[start_found]}" "${med[peerx_found]}")" "$(net "${med[start_found]}" "${med[peerx_found]}")"
printf '%-14s %10s %10s %7s %7s\n' "start nowhere" "${med[start_nowhere]}" "${med[peer_nowhere]}" \
  "$(ratio "${med[start_nowhere]}" "${med[peer_nowhere]}")" "$(net "${med[start_nowhere]}" "${med[peer_nowhere]}")"

if vg=$(command -v valgrind); then
  instructions() {
    for _ in 1 2 3; do
      PATH=$list "$vg" --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
        sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
    done | sort -n | sed -n 2p
  }
  echo "instructions (callgrind, median of 3)"
  for c in tool nothere; do
    s=$(instructions "$driver" $c || true)
    p=$(instructions "$peer" $c || true)
    printf '%-14s %10s %10s %7s\n' "search $c" "$s" "$p" "$(ratio "$s" "$p")"
  done
fi

# 100 directories of 10,000 files; tool.exe in the last one.
big=
for ((d = 1; d <= 100; d++)); do
  p=$(printf '%s/big/dir%03d' "$dir" "$d")
  mkdir -p "$p"
  (cd "$p" && seq -f "lib%g-$d.so" 0 9999 | xargs touch)
  big+=${big:+:}$p
done
cp /bin/true "$dir/big/dir100/tool.exe"
bigwant=$dir/big/dir100/tool.exe
[ "$(PATH=$big "$driver" tool)" = "Z:${bigwant//\//\\}" ] || { echo "search: wrong hit" >&2; exit 1; }

if [ -x /usr/bin/time ]; then
  # the peak of the process and what it waited for (GNU time: wait4's rusage)
  peak_kib() {
    for _ in 1 2 3 4 5; do
      { PATH=$big /usr/bin/time -f %M "$@" 2>&1 >/dev/null || true; } | tail -1
    done | sort -n | sed -n 3p
  }
  echo "peak resident memory, KiB (median of 5, GNU time: the process with its child), PATH of 100 x 10,000 files"
  printf '%-14s %10s %10s %7s\n' case launcher peer ratio
  for c in tool nothere; do
    s=$(peak_kib "$driver" $c)
    p=$(peak_kib "$peer" $c)
    printf '%-14s %10s %10s %7s\n' "search $c" "$s" "$p" "$(ratio "$s" "$p")"
  done
fi

# start's own peak, VmHWM of its process, read while the program it found sleeps,
# against the floor: the peer built static-pie as start is (readdir: getdents),
# found the same program.
cmake --build "$build" --target search_peer_static >/dev/null
floor=$build/bench/search_peer_static
printf '#!/bin/sh\nexec /bin/sleep 1\n' >"$dir/big/dir100/tool.exe"
own_peak_kib() {
  for _ in 1 2 3 4 5; do
    PATH=$big "$@" >/dev/null &
    local pid=$!
    sleep 0.5
    awk '/^VmHWM:/ {print $2}' "/proc/$pid/status"
    wait "$pid" || true
  done | sort -n | sed -n 3p
}
s=$(own_peak_kib "$build/start" /b /wait tool)
f=$(own_peak_kib "$floor" -w tool)
printf 'own peak (VmHWM), KiB: start /b /wait tool %s, search_peer_static -w tool %s, ratio %s\n' "$s" "$f" "$(ratio "$s" "$f")"
if st=$(command -v strace); then
  PATH=$big "$st" -f -o "$dir/trace" "$build/start" /b /wait tool >/dev/null
  printf 'names the listing answered looked at again: %s (tool.bat, tool.com, tool.cmd)\n' \
    "$(grep -cE 'stat.*dir100/tool\.(bat|com|cmd)' "$dir/trace" || true)"
fi
