#!/usr/bin/env bash
# A console of its own: what `start /wait` costs when the program gets a
# terminal window of its own, against `start /b /wait` (the same program in
# our terminal) and against the terminal alone (`xterm -e /bin/true`), all
# with /bin/true under an X server of the script's own (Xvfb) and xterm. A fake
# terminal (a script that runs its command at once) gives what is ours: the
# console host and its channel, without a window. Runs are paired (the order
# rotating each round); medians of wall time. Then the instruction counts of
# start's own process (callgrind, children not traced): without a display,
# where the console route must cost no more than a look at the environment,
# and with a window.
#
#   bench/console_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-100}
start_exe=$(built "$build/start")
for needed in Xvfb xterm; do
  command -v "$needed" >/dev/null || { echo "$needed is not installed" >&2; exit 1; }
done

dir=$(mktemp -d)
xvfb=
trap '[ -n "$xvfb" ] && kill "$xvfb"; rm -rf "$dir"' EXIT
mkdir -m 700 "$dir/run"
export XDG_RUNTIME_DIR=$dir/run
unset KIVODEBUG WAYLAND_DISPLAY DISPLAY TERMINAL
printf '#!/bin/sh\nwhile [ $# -gt 0 ]; do case "$1" in */kivo-conhost) exec "$@";; esac; shift; done\n' >"$dir/fake"
chmod +x "$dir/fake"

# Instructions first, before there is a display.
count() { count_instructions "$start_exe" "$@"; }
i_bare=$(count /b /wait /unix /bin/true)
i_console=$(count /wait /unix /bin/true)

exec 3>"$dir/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
export DISPLAY=:$(cat "$dir/display")
xterm=$(command -v xterm)

i_window=$(TERMINAL=$xterm count /wait /unix /bin/true 2>/dev/null)
i_fake=$(TERMINAL=$dir/fake count /wait /unix /bin/true)

run_window() { TERMINAL=$xterm "$start_exe" /wait /unix /bin/true 2>/dev/null; }
run_bare() { "$start_exe" /b /wait /unix /bin/true; }
run_xterm() { "$xterm" -e /bin/true 2>/dev/null; }
run_fake() { TERMINAL=$dir/fake "$start_exe" /wait /unix /bin/true; }
names=(window bare xterm fake)
run_window && run_fake || { echo "start in a window failed" >&2; exit 1; }

run_paired
m_window=$(median "${times[window]}")
m_bare=$(median "${times[bare]}")
m_xterm=$(median "${times[xterm]}")
m_fake=$(median "${times[fake]}")
printf 'runs: %d (paired)\n' "$runs"
printf '%-48s %10s\n' "median wall (us)" "" \
  "start /wait /unix /bin/true (xterm window)" "$m_window" \
  "start /b /wait /unix /bin/true" "$m_bare" \
  "xterm -e /bin/true" "$m_xterm" \
  "start /wait (fake terminal: host, no window)" "$m_fake"
awk -v w="$m_window" -v b="$m_bare" -v x="$m_xterm" -v f="$m_fake" 'BEGIN {
  printf "window - /b: %d us   of which the terminal alone: %d us   host and channel (fake - /b): %d us\n",
         w - b, x, f - b }'

printf 'instructions of start, no display: /b %s, new console %s\n' "$i_bare" "$i_console"
printf 'instructions of start, new console: in an xterm window %s, with the fake terminal %s\n' "$i_window" "$i_fake"
