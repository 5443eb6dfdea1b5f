#!/usr/bin/env bash
# The whole test suite from a fresh machine, in stages: what the tests need
# installed, the README's own build-and-run command as printed (in bash, then
# in zsh), the native build (with the PE runner and start.exe, which it
# builds) and its tests (the end-to-end suite twice: against the native start
# and against start.exe in the runner), the inspection of start.exe's image,
# the Debian package checked by lintian, unpacked and tried, the README's
# Windows build as printed, the whole suite again on the layer's plain POSIX
# platform and under AddressSanitizer and UndefinedBehaviorSanitizer, and each
# fuzz target for a short fixed time.
#
# Every stage runs, whatever became of the ones before (a stage that needs
# one that failed says so instead of running); at the end each is reported
# with its time, and every test that was skipped with why. The exit code is
# 0 only when every stage passed.
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
summary=()
failed=()
skips=$(mktemp)
guard=$(mktemp -d)
trap 'rm -rf "$guard" "$skips"' EXIT

# stage NAME [--needs STAGE ...] -- COMMAND...: runs it, and notes how it went.
stage() {
  local name=$1 needs=() missing=()
  shift
  while [ "$1" = --needs ]; do
    needs+=("$2")
    shift 2
  done
  shift # --
  for need in "${needs[@]}"; do
    for f in "${failed[@]}"; do
      [ "$f" = "$need" ] && missing+=("$need")
    done
  done
  echo
  echo "==== $name"
  if [ ${#missing[@]} -gt 0 ]; then
    summary+=("$(printf '%-7s %-34s %s' "NOT RUN" "$name" "needs: ${missing[*]}")")
    failed+=("$name")
    return
  fi
  local started=$SECONDS
  "$@"
  local rc=$?
  local took=$((SECONDS - started))
  if [ $rc -eq 0 ]; then
    summary+=("$(printf '%-7s %-34s %5d s' ok "$name" $took)")
  else
    summary+=("$(printf '%-7s %-34s %5d s  (exit %d)' FAIL "$name" $took $rc)")
    failed+=("$name")
  fi
}

# The tests of a tree, then which were skipped and the reason each gave.
tests_of() {
  local tree=$1 rc
  ctest --test-dir "$tree" --output-on-failure --no-tests=error -j "$jobs"
  rc=$?
  # the log holds each test's output: gtest's "file:line: Skipped" and the reason after it
  awk -v tree="$tree" '
    / Test: / { name = $3; why = ""; grab = 0 }
    grab && /^\[  SKIPPED \]/ { grab = 0 }
    grab { why = why (why == "" ? "" : " ") $0 }
    /: Skipped$/ { grab = 1 }
    /^Skip regular expression found in output/ { skipped = 1 }
    skipped && /end time:/ { print tree ": " name ": " (why == "" ? "(no reason given)" : why); skipped = 0 }
  ' "$tree/Testing/Temporary/LastTest.log" >>"$skips" 2>/dev/null
  return $rc
}

# The README's first command builds build/ and starts a program through it;
# it must work as printed in the shells users type it in.
readme_command() {
  local command shell out
  command=$(awk '/^    / { print substr($0, 5); found = 1; next } found { exit }' README.md)
  for shell in bash zsh; do
    echo "README, in $shell: $command"
    out=$("$shell" -c "$command") || { echo "the README's command failed in $shell: $out"; return 1; }
    [ "$(tail -n 1 <<<"$out")" = "start works" ] || { echo "the README's command printed: $out"; return 1; }
  done
}

# The native build builds the 32-bit layer with the PE runner (build/perun-i686)
# and start.exe (build/start-win); the other trees take both.
native_build() {
  cmake -S . -B build -G Ninja -DKIVO_PE_RUNNER_JOBS="$jobs" && cmake --build build -j "$jobs"
}
others=(-DKIVO_PE_RUNNER="$PWD/build/perun-i686/perun" -DKIVO_PE_IMAGE="$PWD/build/start-win/start.exe")

# The package check may read and simulate, never install or remove: dpkg and
# apt-get stand behind guards that fail any call that would change what the
# machine has installed.
package_check() {
  local tool
  for tool in dpkg apt-get apt; do
    cat >"$guard/$tool" <<GUARD
#!/bin/sh
for arg; do
  case \$arg in
  -i|--install|-r|--remove|-P|--purge|--unpack|--configure|install|remove|purge|reinstall|upgrade)
    case " \$* " in *" -s "*|*" --simulate "*) ;; *) echo "package check: $tool \$*" >&2; exit 99;; esac;;
  esac
done
exec $(command -v "$tool") "\$@"
GUARD
    chmod +x "$guard/$tool"
  done
  PATH="$guard:$PATH" bash tools/package-check.sh build
}

# The README's Windows build, as printed, and the inspection of its image.
readme_windows_build() {
  local command
  command=$(awk '/^    cmake -S . -B build-win / { print substr($0, 5); exit }' README.md)
  [ -n "$command" ] || { echo "the README shows no Windows build"; return 1; }
  echo "README: $command"
  bash -c "$command -j $jobs" && bash cmake/check-windows-image.sh build-win/start.exe programs/start/start.rc
}

# A tree of its own: configured with the options given, built, tested. Its
# start.exe: cases take the native build's runner and image (without them,
# they skip and say so).
tree() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" && cmake --build "$dir" -j "$jobs" && tests_of "$dir"
}

stage "what the tests need" -- tools/install-deps-test.sh
stage "the README's command" -- readme_command
stage "native build" -- native_build
stage "native tests" --needs "native build" -- tests_of build
stage "start.exe's image" --needs "native build" -- \
  bash cmake/check-windows-image.sh build/start-win/start.exe programs/start/start.rc
stage "Debian package" --needs "native build" -- package_check
stage "the README's Windows build" -- readme_windows_build
# The layer on its plain POSIX platform (readdir, fork, pids, no /proc), here
# on Linux; the tests that only Linux can pass are listed as not run.
stage "POSIX platform" -- tree build-posix -DKIVO_PLATFORM=posix "${others[@]}"
stage "sanitizers" -- tree build-asan -DKIVO_SANITIZE=ON "${others[@]}"
# 20 s each; docs/reliability.md says how to run them longer.
stage "fuzzers" -- bash tools/fuzz.sh 20

echo
echo "==== skipped tests, and why"
if [ -s "$skips" ]; then cat "$skips"; else echo "none"; fi
echo
echo "==== summary"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "tools/test.sh: ${#failed[@]} stage(s) failed: ${failed[*]}"
  exit 1
fi
echo "tools/test.sh: every stage passed"
