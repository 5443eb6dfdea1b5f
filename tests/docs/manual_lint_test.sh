#!/usr/bin/env bash
# The manual page as the man page checkers read it: no warning from mandoc's
# lint (its style notes, such as long source lines, are not warnings) nor from
# groff with every warning on, a date that parses, and a SEE ALSO that names
# every page the text cites, in the order of man-pages(7): by section, then by
# name. mandoc missing is a skip (exit 77); tools/install-deps-test.sh installs it.
#
#   manual_lint_test.sh PAGE
set -u
page=$1
failed=0
fail() { echo "$*"; failed=1; }

command -v groff >/dev/null || { echo "groff is not installed (tools/install-deps-test.sh installs it)"; exit 1; }
out=$(groff -ww -z -man "$page" 2>&1) || fail "groff failed: $out"
[ -z "$out" ] || fail "groff warns: $out"

# The pages cited in the text (\fBname\fR(n)) and those SEE ALSO names (.BR name (n)).
cited=$(sed '/^\.SH SEE ALSO/,$d' "$page" | grep -o '\\fB[a-z0-9_\\-]*\\fR([0-9])' |
    sed -e 's/\\fB//' -e 's/\\fR//' -e 's/\\-/-/g' | sort -u)
see_also=$(sed -n '/^\.SH SEE ALSO/,/^\.SH /p' "$page" | sed -n 's/^\.BR \([^ ]*\) (\([0-9]\)).*/\1(\2)/p' |
    sed 's/\\-/-/g')
[ -n "$see_also" ] || fail "SEE ALSO names no page"
for ref in $cited; do
    grep -qxF "$ref" <<<"$see_also" || fail "the text cites $ref, SEE ALSO does not name it"
done
sorted=$(sed 's/^\(.*\)(\([0-9]\))$/\2 \1/' <<<"$see_also" | LC_ALL=C sort -k1,1n -k2,2 | sed 's/^\([0-9]\) \(.*\)$/\2(\1)/')
[ "$see_also" = "$sorted" ] || fail "SEE ALSO is not by section and name: $(echo $see_also)"

command -v mandoc >/dev/null || { echo "mandoc is not installed (tools/install-deps-test.sh installs it)"; exit 77; }
out=$(mandoc -T lint -W warning "$page" 2>&1) || fail "mandoc -T lint: $out"
[ -z "$out" ] || fail "mandoc warns: $out"
exit $failed
