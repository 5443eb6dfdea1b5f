#!/usr/bin/env bash
# The static launcher (build/start) against the plain C posix_spawn-and-wait
# peer (bench/spawn_peer.c), dynamic and static, on `start /b /wait /unix
# /bin/true`. (A dynamic start is the sanitizer build's; its documents helper,
# start-documents, is no launcher.)
# Runs are paired (all in turn, the order rotating); medians of wall time are
# compared as ratios. Then instruction counts of each launcher's own process
# (callgrind, children not traced), in a minimal environment and in the
# caller's (glibc's start-up reads every variable: tunables, the wide
# environment).
#
#   bench/split_bench.sh [build-dir] [runs]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"

build=${1:-build}
runs=${2:-300}
start_exe=$(built "$build/start")
cmake --build "$build" --target spawn_peer spawn_peer_static >/dev/null
peer=$(realpath "$build/bench/spawn_peer")
peer_static=$(realpath "$build/bench/spawn_peer_static")
unset KIVODEBUG
minimal=(env -i PATH=/usr/bin:/bin HOME="$HOME")

run_static() { "$start_exe" /b /wait /unix /bin/true; }
run_peer() { "$peer" /bin/true; }
run_peer_static() { "$peer_static" /bin/true; }
names=(static peer peer_static)
run_paired
printf 'runs: %d (paired), median wall (us)\n' "$runs"
declare -A m
for name in "${names[@]}"; do
  m[$name]=$(median "${times[$name]}")
done
printf '%-44s %8s\n' "start /b /wait /unix /bin/true (static)" "${m[static]}" \
  "spawn_peer /bin/true (dynamic)" "${m[peer]}" \
  "spawn_peer /bin/true (static)" "${m[peer_static]}"
awk -v s="${m[static]}" -v p="${m[peer]}" -v q="${m[peer_static]}" \
  'BEGIN {printf "static / dynamic peer: %.2f   static / static peer: %.2f\n", s / p, s / q}'

command -v valgrind >/dev/null || exit 0
counts() {
  printf '  %-40s %s\n' "start /b /wait /unix /bin/true" \
    "$(count_instructions "$start_exe" /b /wait /unix /bin/true)"
  for program in "$peer" "$peer_static"; do
    printf '  %-40s %s\n' "$(basename "$program") /bin/true" "$(count_instructions "$program" /bin/true)"
  done
}
printf 'instructions, minimal environment (%d variables):\n' "$("${minimal[@]}" env | wc -l)"
"${minimal[@]}" bash -c "source '$here/lib.sh'; start_exe='$start_exe' peer='$peer' \
  peer_static='$peer_static'; $(declare -f counts); counts"
printf 'instructions, this environment (%d variables):\n' "$(env | wc -l)"
counts
