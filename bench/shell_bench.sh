#!/usr/bin/env bash
# Opening a document: `start /wait notes.txt` against `gio open notes.txt` and
# against running the application directly, with the same trivial application
# in a private desktop environment. A static start hands the document to its
# dynamic half, start-documents, which the same process becomes. Runs are paired (the three in turn, the
# order rotating) and medians of wall time are compared as ratios.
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
trap 'rm -rf "$dir"' EXIT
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

# Each one must work before it is timed.
"$start_exe" /wait notes.txt
gio open notes.txt
"$app" notes.txt

run_start() { "$start_exe" /wait notes.txt; }
run_gio() { gio open notes.txt; }
run_direct() { "$app" "$dir/work/notes.txt"; }
names=(start gio direct)

run_paired
m_start=$(median "${times[start]}")
m_gio=$(median "${times[gio]}")
m_direct=$(median "${times[direct]}")
printf 'runs: %d (paired)\n' "$runs"
printf '%-28s %10s\n' "median wall (us)" ""
printf '%-28s %10s\n' "start /wait notes.txt" "$m_start" "gio open notes.txt" "$m_gio" "$app notes.txt (direct)" "$m_direct"
awk -v s="$m_start" -v g="$m_gio" -v d="$m_direct" \
  'BEGIN {printf "start / gio open: %.2f\nstart / direct:   %.2f\n", s / g, s / d}'

# Instruction counts of the launchers themselves (the application not
# included). callgrind starts counting afresh where a process execs another
# program, so a static start is counted in two parts: its dynamic half run by
# itself, and the static start up to the hand-over, from a copy with no helper
# beside it (which then reports the failure: a little more than the part).
if command -v valgrind >/dev/null; then
  helper=$(dirname "$start_exe")/start-documents
  if [ -x "$helper" ]; then
    mkdir "$dir/lone"
    cp "$start_exe" "$dir/lone/start"
    printf 'instructions, start /wait notes.txt, up to the hand-over: %s\n' \
      "$(count_instructions "$dir/lone/start" /wait notes.txt)"
    printf 'instructions, start-documents /wait notes.txt:          %s\n' \
      "$(count_instructions "$helper" /wait notes.txt)"
  else
    printf 'instructions, start /wait notes.txt: %s\n' "$(count_instructions "$start_exe" /wait notes.txt)"
  fi
  printf 'instructions, gio open notes.txt:    %s\n' "$(count_instructions "$(command -v gio)" open notes.txt)"
fi
