#!/usr/bin/env bash
# Opening a document, to the moment the application starts:
# `start /b /wait /unix notes.txt` against `gio open notes.txt` and against
# running the application directly, with the same trivial application
# (app_stamp %f, which notes when it started) in a private desktop
# environment; once without a display and once with one (an Xvfb of the
# script's own where there is one). Rounds are paired: the three in turn, the
# order rotating, each timed from its spawn to the application's own stamp
# (app_start_timer), whether the command waits for it or returns first; the
# medians are compared as ratios. A static start asks its documents helper,
# start-documents, for the plan and starts the application itself.
#
#   bench/shell_bench.sh [build-dir] [runs]
set -euo pipefail
source "$(dirname "$(realpath "$0")")/lib.sh"

build=${1:-build}
runs=${2:-400}
start_exe=$(built "$build/start")
cmake --build "$build" --target app_stamp app_start_timer gio_load_peer >/dev/null
app=$(built "$build/bench/app_stamp")
timer=$(built "$build/bench/app_start_timer")
floor=$(built "$build/bench/gio_load_peer")

if ! command -v gio >/dev/null; then
  echo "gio is missing: apt-get install libglib2.0-bin" >&2
  exit 1
fi
gio=$(command -v gio)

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
export XDG_RUNTIME_DIR=$dir/run HOME=$dir STAMP_OUT=$dir/stamp
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP KIVODEBUG
cd "$dir/work"

# One paired run in the environment as it stands: medians and ratios.
measure() {
  local out s g d
  out=$("$timer" "$runs" "$start_exe" /b /wait /unix notes.txt -- "$gio" open notes.txt -- "$app" notes.txt)
  read -r s g d <<<"$(head -1 <<<"$out")"
  printf '%s, runs: %d (paired), median to the application'"'"'s start (us):\n' "$1" "$runs"
  printf '  %-34s %8s\n' "start /b /wait /unix notes.txt" "$s" "gio open notes.txt" "$g" "app_stamp notes.txt (direct)" "$d"
  awk -v s="$s" -v g="$g" -v d="$d" 'BEGIN {printf "  start / gio open: %.2f (goal: at most 0.65)\n  start / direct:   %.2f\n", s / g, s / d}'
}

measure "without a display"

# Where start's time goes, in the same paired rounds: its helper alone, to
# the first byte of its answer, and its floors (a dynamic program that answers
# at once; the same once it has loaded GIO), so that the helper's start,
# GIO's load and the plan are told apart; the application alone; start with
# the application named directly (its own start and the spawn, as for any
# program). What start adds beyond its helper and the application is its own
# start, the helper's spawn, the answer's reading and the application's spawn.
helper=$(dirname "$start_exe")/start-documents
if [ -x "$helper" ]; then
  out=$("$timer" -d :: "$runs" "$start_exe" /b /wait /unix notes.txt :: answer "$helper" 3 --wait -- "f$dir/work/notes.txt" \
    :: answer "$floor" :: answer "$floor" gio :: "$app" notes.txt :: "$start_exe" /b /wait /unix "$app" notes.txt \
    :: "$gio" open notes.txt)
  read -r s h p l d sd g <<<"$(head -1 <<<"$out")"
  printf 'where it goes, without a display, runs: %d (paired), medians (us):\n' "$runs"
  printf '  %-46s %8s\n' "start /b /wait /unix notes.txt" "$s" "start-documents, to its answer" "$h" \
    "gio_load_peer, to its answer" "$p" "gio_load_peer gio, to its answer" "$l" \
    "app_stamp notes.txt (direct)" "$d" "start /b /wait /unix app_stamp notes.txt" "$sd" "gio open notes.txt" "$g"
  awk -v s="$s" -v h="$h" -v p="$p" -v l="$l" -v d="$d" -v sd="$sd" -v g="$g" 'BEGIN {
    printf "  start / gio open: %.2f; its helper alone / gio open: %.2f\n", s / g, h / g
    printf "  the helper: a program start %d us, GIO'"'"'s load %d us, the plan %d us\n", p, l - p, h - l
    printf "  start beyond its helper and the application: %d us (%d us of it in starting any program)\n", s - h - d, sd - d
    printf "  were that nothing: (helper + application) / gio open = %.2f\n", (h + d) / g }'
fi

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
  printf 'instructions, start /b /wait /unix notes.txt (without its helper): %s\n' \
    "$(count_instructions "$start_exe" /b /wait /unix notes.txt)"
  if [ -x "$helper" ]; then
    printf 'instructions, its helper, start-documents:                        %s\n' \
      "$(count_instructions "$helper" 3 --wait -- "f$dir/work/notes.txt" 3>/dev/null)"
  fi
  printf 'instructions, gio open notes.txt:                                 %s\n' \
    "$(count_instructions "$gio" open notes.txt)"
fi
