#!/usr/bin/env bash
# Opening a document: `start /b /wait notes.txt` against `gio open notes.txt`
# and against running the application directly, with the same trivial
# application (/bin/true %f) in a private desktop environment; once without a
# display and once with one (an Xvfb of the script's own where there is one).
# Runs are paired (the three in turn, the order rotating) and medians of wall
# time are compared as ratios. A static start asks its documents helper,
# start-documents, for the plan and starts the application itself.
#
#   bench/shell_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-200}
start_exe=$(built "$build/start")
app=/bin/true

if ! command -v gio >/dev/null; then
  echo "gio is missing: apt-get install libglib2.0-bin" >&2
  exit 1
fi

dir=$(mktemp -d)
xvfb=
cleanup() {
  [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
mkdir -p "$dir/data/applications" "$dir/config" "$dir/sys" "$dir/xdg" "$dir/run" "$dir/work"
chmod 700 "$dir/run"
ln -s /usr/share/mime "$dir/sys/mime"
printf '[Desktop Entry]\nType=Application\nName=Trivial\nExec=%s %%f\nMimeType=text/plain;\n' "$app" \
  >"$dir/data/applications/trivial.desktop"
printf '[Default Applications]\ntext/plain=trivial.desktop\n' >"$dir/config/mimeapps.list"
echo "some notes" >"$dir/work/notes.txt"

export XDG_DATA_HOME=$dir/data XDG_CONFIG_HOME=$dir/config XDG_DATA_DIRS=$dir/sys XDG_CONFIG_DIRS=$dir/xdg
export XDG_RUNTIME_DIR=$dir/run HOME=$dir
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP KIVODEBUG
cd "$dir/work"

run_start() { "$start_exe" /b /wait notes.txt; }
run_gio() { gio open notes.txt; }
run_direct() { "$app" "$dir/work/notes.txt"; }
names=(start gio direct)

# One paired run in the environment as it stands: medians and ratios.
measure() {
  # Each one must work before it is timed.
  run_start && run_gio && run_direct
  times=()
  run_paired
  local s g d
  s=$(median "${times[start]}")
  g=$(median "${times[gio]}")
  d=$(median "${times[direct]}")
  printf '%s, runs: %d (paired), median wall (us):\n' "$1" "$runs"
  printf '  %-30s %10s\n' "start /b /wait notes.txt" "$s" "gio open notes.txt" "$g" "$app notes.txt (direct)" "$d"
  awk -v s="$s" -v g="$g" -v d="$d" 'BEGIN {printf "  start / gio open: %.2f\n  start / direct:   %.2f\n", s / g, s / d}'
}

measure "without a display"
if command -v Xvfb >/dev/null; then
  exec 9< <(Xvfb -displayfd 1 -nolisten tcp 2>/dev/null & echo "pid $!")
  read -r _ xvfb <&9
  read -r display <&9 || display=
  export DISPLAY=:$display
  measure "with a display (Xvfb $DISPLAY)"
else
  # Neither GIO nor start talks to the server for a document: the variable is what counts.
  export DISPLAY=:99
  measure "with DISPLAY=:99 set (no Xvfb here, and no server)"
fi
unset DISPLAY

# Instruction counts of the launchers themselves (the application not
# included; callgrind follows no child): start, which carries the plan out,
# and its helper, which makes it, counted apart; gio open.
if command -v valgrind >/dev/null; then
  printf 'instructions, start /b /wait notes.txt (without its helper): %s\n' \
    "$(count_instructions "$start_exe" /b /wait notes.txt)"
  helper=$(dirname "$start_exe")/start-documents
  if [ -x "$helper" ]; then
    # the helper and the child it answers from, together
    printf 'instructions, its helper, start-documents:                  %s\n' \
      "$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "$helper" 3 --wait -- "f$dir/work/notes.txt" \
        3>/dev/null 2>&1 | awk '/Collected/ {n += $4} END {print n}')"
  fi
  printf 'instructions, gio open notes.txt:                           %s\n' \
    "$(count_instructions "$(command -v gio)" open notes.txt)"
fi
