#!/usr/bin/env bash
# The code of start's main route lies in its hot text, before the rest: a list
# (programs/start/hot_text.ld) that has gone stale, or a link that dropped it,
# shows here. Each name stands for a part of the route: the entry, the option
# loop, CreateProcessW, the start of the held child and its own code, the C
# library's start-up and its allocator.
#
#   hot_text_test.sh start nm readelf
set -euo pipefail
start=$1 nm=${2:-nm} readelf=${3:-readelf}
read -r from size < <("$readelf" -S -W "$start" |
  awk '$2 == ".text.hot_route" {print $4, $6} $3 == ".text.hot_route" {print $5, $7}') || true
[ -n "${from:-}" ] || { echo "$start has no hot text" >&2; exit 1; }
from=$((16#$from)) to=$((16#$from + 16#$size))
symbols=$("$nm" "$start")
status=0
for name in _Z5wmainiPPDs _Z18parse_command_lineiPPDs CreateProcessW \
  _ZN4kivo13spawn_processERKNS_13spawn_requestEPNS_9held_execE _ZN4kivo12_GLOBAL__N_110child_mainEPv \
  __libc_start_main malloc; do
  at=$(awk -v n="$name" '$3 == n && !a {a = $1} END {print a}' <<<"$symbols")
  if [ -z "$at" ]; then
    echo "$name: not in $start" >&2
    status=1
  elif (( 16#$at < from || 16#$at >= to )); then
    echo "$name: at 0x$at, outside the hot text (0x$(printf %x $from) to 0x$(printf %x $to))" >&2
    status=1
  fi
done
exit $status
