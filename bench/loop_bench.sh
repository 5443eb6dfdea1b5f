#!/usr/bin/env bash
# A shell loop that starts 300 programs, run under `start /b /wait /unix` many
# times, every run's status, wall time and how far the loop got logged: what
# a machine under load (a parallel build beside it, started by the caller)
# does to the wait, in several series side by side. A run that ends with a
# status other than 0, or before its loop has counted to 300 (the loop writes
# its count at its end), is printed with what start wrote to stderr. The log
# keeps every run: series.run, status, wall us, count.
#
#   bench/loop_bench.sh [build-dir] [runs] [parallel]   (log: $LOG, else a temporary file)
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-2000}
parallel=${3:-4}
start_exe=$(built "$build/start")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
log=${LOG:-$dir/log}
: >"$log"

one_series() { # series: runs of the loop, each appended to the log
  local series=$1 r t0 t1 st count
  for ((r = 0; r < runs; r++)); do
    rm -f "$dir/count.$series"
    t0=$EPOCHREALTIME
    st=0
    "$start_exe" /b /wait /unix /bin/sh -c \
      'i=0; while [ $i -lt 300 ]; do /bin/true; i=$((i + 1)); done; echo $i >"$0"' "$dir/count.$series" \
      >/dev/null 2>"$dir/err.$series" || st=$?
    t1=$EPOCHREALTIME
    count=$(cat "$dir/count.$series" 2>/dev/null || echo none)
    echo "$series.$r $st $(((${t1/./} - ${t0/./}))) $count" >>"$log"
    if [ "$st" != 0 ] || [ "$count" != 300 ]; then
      echo "run $series.$r: status $st after $(((${t1/./} - ${t0/./}))) us, loop at $count: $(tr '\n' '|' <"$dir/err.$series")"
    fi
  done
}
for ((s = 0; s < parallel; s++)); do
  one_series "$s" &
done
wait
bad=$(awk '$2 != 0 || $4 != 300' "$log" | wc -l)
printf '%d runs, %d ended otherwise than the loop; wall min %d us, median %d us\n' "$(wc -l <"$log")" "$bad" \
  "$(awk '{print $3}' "$log" | sort -n | head -1)" "$(median "$(awk '{print $3}' "$log" | tr '\n' ' ')")"
