#!/usr/bin/env bash
# The README's build figure: the CPU time (user + system, of the configuration
# and the build together) of the command alone (-DBUILD_TESTING=OFF) against
# the whole build with its tests, each in a fresh clone of the commit checked
# out here, one after the other. Nothing is installed; the clones are removed.
#
#   bench/build_bench.sh [jobs]     (default 6)
set -euo pipefail
jobs=${1:-6}
repo=$(git -C "$(dirname "$(realpath "$0")")" rev-parse --show-toplevel)
commit=$(git -C "$repo" rev-parse HEAD)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# user + system seconds of a command and all it waited for
cpu_of() {
  /usr/bin/time -f '%U %S' -o "$dir/time" "$@" >/dev/null 2>&1
  awk '{printf "%.1f", $1 + $2}' "$dir/time"
}

build_cpu() { # name, cmake options...
  local name=$1
  shift
  git clone -q --no-checkout "$repo" "$dir/$name"
  git -C "$dir/$name" checkout -q "$commit"
  cpu_of bash -c 'cmake -S "$0" -B "$0/build" -G Ninja "${@}" && cmake --build "$0/build" -j '"$jobs" \
    "$dir/$name" "$@"
}

alone=$(build_cpu alone -DBUILD_TESTING=OFF -DKIVO_PE_RUNNER_JOBS="$jobs")
whole=$(build_cpu whole -DKIVO_PE_RUNNER_JOBS="$jobs")
printf 'CPU of configuration and build (user + system, s), -j %s, commit %s:\n' "$jobs" "${commit:0:7}"
printf '  the command alone (-DBUILD_TESTING=OFF): %s\n  with the tests: %s\n  ratio: %s\n' \
  "$alone" "$whole" "$(awk -v a="$alone" -v w="$whole" 'BEGIN {printf "%.2f", a / w}')"
