#!/usr/bin/env bash
# Installs, where missing, the Debian packages that building start and running
# it need: the native build (its tests are part of it), the 32-bit compiler
# with which it builds the PE runner of Windows programs (on amd64, where
# Debian has it as g++-multilib), and GIO with the MIME database, which it
# loads to open documents. Packages named as arguments are installed with them
# (tools/install-deps-test.sh names those of the tests).
#
#   tools/install-deps.sh [package ...]
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config
  libglib2.0-dev shared-mime-info
  libgtest-dev
  "$@"
)
[ "$(dpkg --print-architecture)" = amd64 ] && packages+=(g++-multilib)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
