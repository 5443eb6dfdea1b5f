#!/usr/bin/env bash
# The whole test suite from a fresh machine: what the tests need installed,
# the README's own build-and-run command as printed (in bash, then in zsh),
# the Windows build with the inspection of its image, the native build (with
# the PE runner, which it builds) and its tests (the end-to-end suite twice:
# against the native start and against start.exe in the runner), the Debian package
# checked by lintian, unpacked and tried, the whole suite again on the layer's
# plain POSIX platform and under AddressSanitizer and
# UndefinedBehaviorSanitizer, and each fuzz target for a short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps-test.sh

# The README's first command builds build/ and starts a program through it;
# it must work as printed in the shells users type it in.
readme_command=$(awk '/^    / { print substr($0, 5); found = 1; next } found { exit }' README.md)
for shell in bash zsh; do
  echo "README, in $shell: $readme_command"
  out=$("$shell" -c "$readme_command")
  [ "$(tail -n 1 <<<"$out")" = "start works" ] || { echo "the README's command printed: $out"; exit 1; }
done

jobs=$(nproc)
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build-win -j "$jobs"
bash cmake/check-windows-image.sh build-win/start.exe programs/start/start.rc

# The native build builds the 32-bit layer and the PE runner (build/perun-i686);
# its tests run start.exe in it, and so do the other trees', which take it.
cmake -S . -B build -G Ninja -DKIVO_PE_RUNNER_JOBS="$jobs"
cmake --build build -j "$jobs"
runner=(-DKIVO_PE_RUNNER="$PWD/build/perun-i686/perun")
ctest --test-dir build --output-on-failure --no-tests=error -j "$jobs"
# The package check may read and simulate, never install or remove: dpkg and
# apt-get stand behind guards that fail any call that would change what the
# machine has installed.
guard=$(mktemp -d)
trap 'rm -rf "$guard"' EXIT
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

# The layer on its plain POSIX platform (readdir, fork, pids, no /proc), here
# on Linux; the tests that only Linux can pass are listed as not run.
cmake -S . -B build-posix -G Ninja -DKIVO_PLATFORM=posix "${runner[@]}"
cmake --build build-posix -j "$jobs"
ctest --test-dir build-posix --output-on-failure --no-tests=error -j "$jobs"

cmake -S . -B build-asan -G Ninja -DKIVO_SANITIZE=ON "${runner[@]}"
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure --no-tests=error -j "$jobs"

# 20 s each; docs/reliability.md says how to run them longer.
bash tools/fuzz.sh 20
