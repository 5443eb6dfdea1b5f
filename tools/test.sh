#!/usr/bin/env bash
# The whole test suite from a fresh machine: dependencies, the Windows build
# with the inspection of its image and the PE runner that runs it, the native
# build and its tests (the end-to-end suite twice: against the native start
# and against start.exe in the runner), the Debian package installed and
# tried, the whole suite again on the layer's plain POSIX platform and under
# AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target for a
# short fixed time.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

jobs=$(nproc)
cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake
cmake --build build-win -j "$jobs"
bash cmake/check-windows-image.sh build-win/start.exe programs/start/start.rc

# The 32-bit layer and the PE runner; the native build's tests run start.exe in it.
cmake -S . -B build-i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake
cmake --build build-i686 -j "$jobs"

cmake -S . -B build -G Ninja
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
bash tools/package-check.sh build

# The layer on its plain POSIX platform (readdir, fork, pids, no /proc), here
# on Linux; the tests that only Linux can pass are listed as not run.
cmake -S . -B build-posix -G Ninja -DKIVO_PLATFORM=posix
cmake --build build-posix -j "$jobs"
ctest --test-dir build-posix --output-on-failure -j "$jobs"

cmake -S . -B build-asan -G Ninja -DKIVO_SANITIZE=ON
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs"

# 20 s each; docs/reliability.md says how to run them longer.
bash tools/fuzz.sh 20
