# Shared by the whole-run benchmarks: paired timing and medians.

# Runs run_<name> for every name of the array `names`, `runs` rounds, the order
# rotating each round, and appends each wall time (microseconds) to times[name].
declare -A times
elapsed_us() {
  local t0=$EPOCHREALTIME
  "$1"
  local t1=$EPOCHREALTIME
  echo $(((${t1/./} - ${t0/./})))
}
run_paired() {
  local n=${#names[@]} i k name
  for ((i = 0; i < runs; i++)); do
    for ((k = 0; k < n; k++)); do
      name=${names[$(((i + k) % n))]}
      times[$name]+="$(elapsed_us "run_$name") "
    done
  done
}

median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Instructions of the first process of a command (callgrind, children not
# traced; a forked child that never execs reports too and is left out).
# count_env, if set, is a command to run valgrind under (env -i ... for a minimal environment).
count_instructions() {
  ${count_env[@]+"${count_env[@]}"} valgrind --tool=callgrind --trace-children=no --callgrind-out-file=/dev/null "$@" 2>&1 |
    awk 'NR == 1 {pid = $1} $1 == pid && /Collected/ {print $4}'
}

# The absolute path of a built program, or a message and the end of the script.
#   start_exe=$(built "$build/start")
built() {
  local p
  p=$(realpath "$1" 2>/dev/null) && [ -x "$p" ] || { echo "no $1: build first" >&2; return 1; }
  echo "$p"
}
