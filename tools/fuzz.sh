#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, in build-fuzz) and runs each over its
# seed corpus (tests/fuzz/corpus/<target>) for a fixed time. What a run finds
# is left in build-fuzz/findings/<target>/; the corpus it grows goes away.
#
#   tools/fuzz.sh [seconds per target [target ...]]    default: 20 s, all eight
#
# Longer runs, one target with all cores:
#   tools/fuzz.sh 3600 fuzz_options
#   build-fuzz/tests/fuzz/fuzz_options -jobs=8 -workers=8 -max_total_time=3600 \
#       -dict=tests/fuzz/fuzz_options.dict my-corpus tests/fuzz/corpus/fuzz_options
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

seconds=${1:-20}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_options fuzz_cmdline fuzz_scans fuzz_switches fuzz_dbgstr fuzz_dospath fuzz_find fuzz_pe)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DKIVO_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build build-fuzz --target fuzzers -j "$(nproc)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for t in "${targets[@]}"; do
    findings="$root/build-fuzz/findings/$t"
    mkdir -p "$work/$t" "$findings"
    # the PE reader starts from start.exe too, where it is built, and from the
    # runner's test image with a TLS directory and callbacks
    for image in build/start-win/start.exe build-win/start.exe; do
        [ "$t" = fuzz_pe ] && [ -f $image ] && cp $image "$work/$t/" && break
    done
    [ "$t" = fuzz_pe ] && [ -f build/tests/pe-images/tls_callback.exe ] && cp build/tests/pe-images/tls_callback.exe "$work/$t/"
    dict=()
    [ -f "tests/fuzz/$t.dict" ] && dict=("-dict=$root/tests/fuzz/$t.dict")
    if ! (cd "$work" && "$root/build-fuzz/tests/fuzz/$t" -max_total_time="$seconds" -timeout=10 \
              -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "${dict[@]}" \
              "$work/$t" "$root/tests/fuzz/corpus/$t") >"$work/$t.log" 2>&1; then
        grep -a -v '^#\|^	NEW_FUNC' "$work/$t.log" | tail -40
        echo "fuzz: $t failed; the input is in $findings/" >&2
        exit 1
    fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log")
    echo "fuzz: $t: ${runs:-?} inputs in ${seconds} s, no finding"
done
