#!/usr/bin/env bash
# Writes programs/start/hot_text.ld: the code that start runs on its common
# routes, gathered before the rest of its text, so that a start faults in a
# few pages of code rather than one in each corner of 1 MB (and keeps fewer
# resident). What runs is what callgrind sees run (start's own process, in a
# minimal environment and in the caller's) on these routes:
#   /b /wait /unix /bin/true, with and without arguments;
#   /b /wait Z:\bin\true (a directory listed);
#   /b /wait true (the search along PATH);
# with what valgrind does not let run: the held child beside us (its calls,
# its memory; valgrind's start forks it instead) and the vDSO's look-up. The C library's functions go by
# their archive member, and a member with a processor's variants in its name
# takes the AVX and EVEX variants of its family (valgrind picks another than the
# machine does; SSE-only machines are not the common case). A name that is no
# longer there matches nothing and costs nothing: run this again when the
# route changes. The main route's code comes first, in as few pages as it
# takes; the others' after it.
#
#   bench/hot_text.sh [build-dir]
set -euo pipefail
here=$(dirname "$(realpath "$0")")
source "$here/lib.sh"
build=${1:-build}
start_exe=$(built "$build/start")
out=$here/../programs/start/hot_text.ld
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

run=()
# callgrind TIER ARGS...: what start runs with ARGS, into the list of TIER
callgrind() {
  local tier=$1
  shift
  ${run[@]+"${run[@]}"} valgrind --tool=callgrind --demangle=no --trace-children=no \
    --callgrind-out-file="$dir/cg.$tier.%p" "$start_exe" "$@" >/dev/null 2>&1 || true
}
args=()
for i in $(seq 50); do args+=("argument$i" "with blank $i" 'C:\a "quoted" dir\'); done
for run_env in minimal caller; do
  run=()
  [ $run_env = minimal ] && run=(env -i PATH=/usr/bin:/bin "HOME=$HOME")
  callgrind 1 /b /wait /unix /bin/true
  callgrind 2 /b /wait /unix /bin/true "${args[@]}"
  callgrind 2 /b /wait 'Z:\bin\true'
  callgrind 2 /b /wait true
done
# the main route first, then what the others add
for tier in 1 2; do
  # a recursive call's name is marked 'N: the function is the same
  cat "$dir"/cg.$tier.* | sed -n 's/^c\?fn=([0-9]*) //p' | sed "s/'[0-9]*\$//" | sort -u
done | awk '!seen[$0]++' >"$dir/hot"

libc=$(gcc -print-file-name=libc.a)
nm -A --defined-only "$libc" 2>/dev/null | awk '$2 ~ /^[TtWwi]$/ {n = split($1, a, ":"); print $3, a[n - 1]}' >"$dir/members"

{
  echo "/* Written by bench/hot_text.sh: start's code on its common routes, before the rest of its"
  echo " * text (see there). A pattern that matches nothing is no fault. */"
  echo "SECTIONS"
  echo "{"
  echo "  .text.hot_route :"
  echo "  {"
  echo "    /* what runs only where valgrind is not: the held child beside us, its calls, its memory */"
  echo "    *(.text.*child_calls* .text.*child_main* .text.*await_verdict* .text.*run_child*)"
  echo "    *(.text.*start_without_handlers* .text.*clone_without_handlers* .text.*beside_us*)"
  echo "    *(.text._ZnwmSt11align_val_t .text._ZnwmSt11align_val_tRKSt9nothrow_t)"
  echo "    *(.text._ZdlPvSt11align_val_t .text._ZdlPvmSt11align_val_t)"
  echo "    *libc.a:prctl.o(.text .text.*)"
  echo "    *libc.a:clock_gettime.o(.text .text.*)"
  echo "    /* the program's entry and its start-up files */"
  echo "    *crt1.o(.text .text.*)"
  echo "    *crtbegin*.o(.text .text.*)"
  echo "    /* the vDSO's symbols, looked up at start-up (valgrind gives no vDSO) */"
  echo "    *libc.a:dl-lookup.o(.text .text.*)"
  echo "    *libc.a:dl-object.o(.text .text.*)"
  echo "    *libc.a:dl-setup_hash.o(.text .text.*)"
  echo "    *libc.a:strcmp-avx*.o(.text .text.*)"
  echo "    *libc.a:strcmp-evex*.o(.text .text.*)"
  # the variants of a member last: only one of each family runs on a machine
  awk 'NR == FNR {m[$1] = $2; next}
       /\.cold$|^\(|^0x/ {next}
       {
         base = $0; sub(/\..*/, "", base)
         member = ($0 in m) ? m[$0] : (base in m ? m[base] : "")
         if (member == "") { printf "    *(.text.%s)\n", $0; next }
         if (member ~ /-(sse|avx|evex)/) {
           sub(/-.*/, "", member)
           if (!(member in family)) {
             family[member]
             variants = variants sprintf("    *libc.a:%s-avx*.o(.text .text.*)\n    *libc.a:%s-evex*.o(.text .text.*)\n", member, member)
           }
           next
         }
         if (!(member in seen)) { seen[member]; printf "    *libc.a:%s(.text .text.*)\n", member }
       }
       END { printf "%s", variants }' "$dir/members" "$dir/hot" | awk '!seen[$0]++'
  echo "  }"
  echo "}"
  echo "INSERT BEFORE .text;"
} >"$out"
echo "wrote $out: $(grep -c '^    \*' "$out") patterns"
