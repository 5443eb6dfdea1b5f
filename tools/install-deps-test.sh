#!/usr/bin/env bash
# Installs, where missing, what the test command (tools/test.sh) needs beyond
# the build: the Debian packages' tools (debhelper, which builds debian/) and
# lintian, the shells whose completions are tried, groff and mandoc for the
# manual page, Unicode's data (the case folding table is held to its
# CaseFolding.txt), a private session bus, an X server with a window manager
# (openbox, for the EWMH show states; wmctrl closes its windows as a
# user does), a headless
# Wayland compositor (sway), and every terminal that Debian packages for new
# console windows, the 32-bit and Windows cross compilers, clang with its
# sanitizer and fuzzer runtime, Google Benchmark for bench/, and what the exec
# table makes its files with (acl, a squashfs image mounted with squashfuse,
# a FUSE file system that checks no permission itself). All in one apt
# call (install-deps.sh); the terminals and sway add about 200 packages, 59 MB
# to fetch and half a minute to install (bench/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh \
  dpkg-dev debhelper file lintian groff-base mandoc unicode-data \
  bash-completion zsh fish \
  libglib2.0-bin dbus-daemon \
  xvfb xterm x11-utils openbox wmctrl sway \
  gnome-terminal konsole xfce4-terminal foot alacritty kitty rxvt-unicode stterm terminator \
  g++-multilib g++-mingw-w64-i686 binutils-mingw-w64-i686 \
  clang libbenchmark-dev \
  acl libcap2-bin squashfuse squashfs-tools fuse3

# The runtime of the clang just installed, whatever its version: named after
# its major number, or the distribution's unversioned name for it.
major=$(clang --version | sed -n 's/.*clang version \([0-9][0-9]*\).*/\1/p' | head -n 1)
known() { apt-cache show "$1" >/dev/null 2>&1; }
for runtime in "libclang-rt-$major-dev" libclang-rt-dev; do
  dpkg-query -W -f='${Status}' "$runtime" 2>/dev/null | grep -q "install ok installed" && exit 0
done
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
known "libclang-rt-$major-dev" || known libclang-rt-dev || $sudo apt-get update -qq
for runtime in "libclang-rt-$major-dev" libclang-rt-dev; do
  known "$runtime" && exec tools/install-deps.sh "$runtime"
done
echo "no package of clang $major's sanitizer runtime (libclang-rt-$major-dev, libclang-rt-dev)" >&2
exit 1
