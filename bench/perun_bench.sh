#!/usr/bin/env bash
# start.exe in the PE runner against the native start: `perun start.exe /b
# /wait /unix /bin/true` and `start /b /wait /unix /bin/true`, paired runs
# (the order rotating), medians of wall time as a ratio. Then the instruction
# counts (callgrind, the launcher's own process; children not traced) of both,
# and of the runner's own start-up: perun running the smallest console image
# (tests/fuzz/corpus/fuzz_pe/small-console, whose entry returns at once), the
# part that is the same for every image but its imports.
#
# Then the floor under the ratio: the least a launcher does (spawn_peer.c:
# posix_spawn /bin/true and wait), a static-pie program built for 32 bits
# against the same built for 64 (both made here with cc, when it has -m32),
# paired in the same way.
#
# Then an image of 200 MB of .bss that it barely touches against the same
# program with a page of it (tests/pe/images/big_bss.c, built by the native
# build's tests where the cross compiler is), paired in the same way: the
# image's memory is demand-zero, so the two should cost alike.
#
# The runner is the native build's (its link perun), or the one of the i686
# build given. The three files are run from copies, as an installation has
# them: a program just written by the linker costs more to start, as it sits
# in the page cache, than a copy of itself (about 30 us for start here, 60 us
# for the runner), and not alike for the two.
#
#   bench/perun_bench.sh [native-build] [i686-build] [windows-build] [runs]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"

native=$(realpath "${1:-build}/start")
images=$(realpath "${1:-build}")/tests/pe-images
perun=$(realpath "${2:-${1:-build}}/perun")
image=$(realpath "${3:-build-win}/start.exe")
runs=${4:-300}
small=$here/../tests/fuzz/corpus/fuzz_pe/small-console
for f in "$native" "$perun" "$image"; do
  [ -e "$f" ] || { echo "no $f: build it first (tools/test.sh builds all three)" >&2; exit 1; }
done
unset KIVODEBUG
copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
cp "$native" "$copies/start"
cp "$perun" "$copies/perun"
cp "$image" "$copies/start.exe"
native=$copies/start perun=$copies/perun image=$copies/start.exe

# Pairs run_$1 with run_$2 (each run once first), and prints their medians
# with the labels $3 and $4, and their ratio, second to first, as $5.
compare() {
  names=("$1" "$2")
  unset times
  declare -gA times
  "run_$1"
  "run_$2"
  run_paired
  local first second
  first=$(median "${times[$1]}")
  second=$(median "${times[$2]}")
  printf '%-50s %10s\n' "$3" "$first" "$4" "$second"
  awk -v a="$second" -v b="$first" -v what="$5" 'BEGIN {printf "%s: %.2f (%+d us)\n", what, a / b, a - b}'
}

run_native() { "$native" /b /wait /unix /bin/true; }
run_pe() { "$perun" "$image" /b /wait /unix /bin/true; }
printf 'runs: %d (paired)\n' "$runs"
printf '%-50s %10s\n' "median wall (us)" ""
compare native pe "start /b /wait /unix /bin/true" "perun start.exe /b /wait /unix /bin/true" "perun start.exe / start"

if cc -O2 -static-pie -o "$copies/peer64" "$here/spawn_peer.c" 2>/dev/null &&
  cc -m32 -O2 -static-pie -o "$copies/peer32" "$here/spawn_peer.c" 2>/dev/null; then
  run_peer64() { "$copies/peer64" /bin/true; }
  run_peer32() { "$copies/peer32" /bin/true; }
  compare peer64 peer32 "spawn_peer /bin/true, 64-bit static-pie" "the same, 32-bit" "32-bit / 64-bit"
else
  echo "no 32-bit static-pie program can be built here (cc -m32): the floor is not measured"
fi

if [ -e "$images/big_bss.exe" ] && [ -e "$images/small_bss.exe" ]; then
  cp "$images/big_bss.exe" "$images/small_bss.exe" "$copies/"
  run_big() { "$perun" "$copies/big_bss.exe"; }
  run_small() { "$perun" "$copies/small_bss.exe"; }
  compare small big "perun small_bss.exe (a page of .bss)" "perun big_bss.exe (200 MB of .bss)" "big_bss / small_bss"
else
  echo "no $images/big_bss.exe: the .bss case needs the test images (the cross compiler)"
fi

if command -v valgrind >/dev/null; then
  printf 'instructions, start /b /wait /unix /bin/true: %s\n' "$(count_instructions "$native" /b /wait /unix /bin/true)"
  printf 'instructions, perun start.exe /b /wait /unix /bin/true: %s\n' \
    "$(count_instructions "$perun" "$image" /b /wait /unix /bin/true)"
  printf 'instructions, perun small-console (the runner alone): %s\n' "$(count_instructions "$perun" "$small")"
  if [ -e "$copies/big_bss.exe" ]; then
    printf 'instructions, perun small_bss.exe: %s\n' "$(count_instructions "$perun" "$copies/small_bss.exe")"
    printf 'instructions, perun big_bss.exe: %s\n' "$(count_instructions "$perun" "$copies/big_bss.exe")"
  fi
fi
