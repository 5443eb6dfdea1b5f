#!/usr/bin/env bash
# The fish completion made from the option table, asked of fish itself: what
# `complete -C LINE` offers, as fish offers it at a TAB.
#
#   fish_test.sh COMPLETION          exit 77 (a skip) when fish is not installed
set -u
command -v fish >/dev/null || { echo "fish is not installed"; exit 77; }
completion=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
source "$here/fixture.sh"

failed=0
# check WANT LINE: the matches, sorted, joined by |
check()
{
    local got
    got=$(fish --no-config -c 'source $argv[1]; complete -c kivo-tool -f -a "alpha beta"; complete -C $argv[2]' \
        "$completion" "$2" | cut -f1 | sort | paste -sd '|')
    [ "$got" = "$1" ] || { echo "fish: '$2': '$got', not '$1'"; failed=1; }
}

check "/machine|/max" "start /ma"
check "/machine" "start /MaC"
check "/abovenormal" "start /min /ab"
check "--help" "start --he"
check "" "start --help "
check "" "start /? "
check "amd64|arm|arm64" "start /MACHINE a"
check "sub dir/" "start /D su"
check "" "start /node "
check "file" "start /Unix fi"
check "kivo-viewer" "start /progIDOpen kivo-v"
check "kde-kivo-edit" "start /ProgIDOpen kde-"
check "notes.txt" "start /progidopen kivo-viewer no"
check "kivo-tool" "start kivo-to"
check "notes.txt" "start notes"
check "" "start disow"
check "kivo-tool" "start '\"My title\"' kivo-to"
check "kivo-tool" "start /w kivo-to"
check "kivo-tool" "start /d 'C:\\work' kivo-to"
check "alpha" "start kivo-tool al"
check "alpha" "start /unix $fixture/bin/kivo-tool al"
check "" "start /unix $fixture/bin/kivo-tool /ex"
check "alpha|beta" "start /d 'C:\\work' /exec kivo-tool "
exit $failed
