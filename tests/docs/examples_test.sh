#!/usr/bin/env bash
# Every example of the manual page and of the README, run exactly as printed.
# An example is a transcript: in the page an .EX block, in the README an
# indented block whose first line begins with "$ ". Lines after "$ " are typed
# at a shell, each must exit with 0, and the other lines are what the line
# before them prints on standard output. Each block runs in a fresh home of
# its own that holds what the examples name but do not make (Documents/), and a
# private desktop whose default application for text, folders and https URLs
# is a small script. It runs in bash, in sh, and in zsh when installed.
#
#   examples_test.sh START PAGE README
#
# PAGE is the generated manual page (its roff source); the test also checks
# that the page, rendered, shows each example line as the source has it.
set -u
start=$(realpath "$1")
page=$(realpath "$2")
readme=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "$*"; failed=1; }

# The page's examples, the roff escapes they use resolved; blocks end in "--".
from_page()
{
    sed -n '/^\.EX$/,/^\.EE$/p' "$page" | sed -e 's/^\.EX$//' -e 's/^\.EE$/--/' -e '/^$/d' \
        -e 's/\\-/-/g' -e "s/\\\\(aq/'/g" -e 's/\\(dq/"/g' -e 's/\\(ti/~/g' -e 's/\\&//g' -e 's/\\e/\\/g'
}

# The README's: indented blocks that begin with "$ ".
from_readme()
{
    awk '/^    / { line = substr($0, 5); if (!inblock && line !~ /^\$ /) { skip = 1 }
                   if (!skip) { print line; inblock = 1 }; started = 1; next }
         { if (inblock) print "--"; inblock = 0; skip = 0 }
         END { if (inblock) print "--" }' "$readme"
}

# A block's lines in "$work/block": makes the home, runs each command in each
# shell, compares.
run_block()
{
    local where=$1 shell line home want got status k
    local -a lines
    mapfile -t lines <"$work/block"
    for shell in bash sh zsh; do
        command -v "$shell" >/dev/null || continue
        home=$(mktemp -d "$work/home.XXXXXX")
        make_home "$home"
        k=0
        while ((k < ${#lines[@]})); do
            line=${lines[k]}
            ((k++))
            [[ $line == '$ '* ]] || { fail "$where: output with no command before it: $line"; continue; }
            want=
            while ((k < ${#lines[@]})) && [[ ${lines[k]} != '$ '* ]]; do
                want+=${lines[k]}$'\n'
                ((k++))
            done
            got=$(cd "$home" && env -i HOME="$home" PATH="$home/.bin:/usr/bin:/bin" LANG=C.UTF-8 \
                XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_DATA_DIRS=/usr/share \
                XDG_CONFIG_DIRS="$home/.none" timeout 60 "$shell" -c "${line#\$ }" 2>"$work/stderr"; echo "status $?")
            status=${got##*status }
            got=${got%status *}
            [ "$status" = 0 ] || fail "$where, $shell: '${line#\$ }' exited with $status: $(cat "$work/stderr")"
            [ "$got" = "$want" ] || fail "$where, $shell: '${line#\$ }' printed '$got', not '$want'"
        done
    done
}

make_home()
{
    local home=$1
    mkdir -p "$home/.bin" "$home/Documents" "$home/.local/share/applications" "$home/.config"
    ln -s "$start" "$home/.bin/start"
    printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s/opened"\n' "$home" >"$home/.bin/viewer"
    chmod +x "$home/.bin/viewer"
    printf '[Desktop Entry]\nType=Application\nName=Viewer\nExec=%s %%U\nMimeType=text/plain;inode/directory;x-scheme-handler/https;\n' \
        "$home/.bin/viewer" >"$home/.local/share/applications/viewer.desktop"
    printf '[Default Applications]\ntext/plain=viewer.desktop\ninode/directory=viewer.desktop\nx-scheme-handler/https=viewer.desktop\n' \
        >"$home/.config/mimeapps.list"
}

for source in page readme; do
    "from_$source" >"$work/examples"
    blocks=0
    : >"$work/block"
    while IFS= read -r line; do
        if [ "$line" = -- ]; then
            blocks=$((blocks + 1))
            run_block "$source example $blocks"
            : >"$work/block"
        else
            printf '%s\n' "$line" >>"$work/block"
        fi
    done <"$work/examples"
    [ "$blocks" -gt 0 ] || fail "the $source has no examples"
done

# The page as man shows it: each example line as printed above, and no
# command line among the examples outside a transcript.
command -v groff >/dev/null || { echo "groff is not installed (tools/install-deps-test.sh installs it)"; exit 1; }
groff -man -Tutf8 -P-cbou "$page" 2>"$work/groff" | sed 's/^ *//' >"$work/rendered" || fail "groff failed"
[ -s "$work/groff" ] && fail "groff warns: $(cat "$work/groff")"
while IFS= read -r line; do
    [ "$line" = -- ] || grep -qxF -- "$line" "$work/rendered" || fail "the rendered page does not show: $line"
done < <(from_page)
sed -n '/^\.SH EXAMPLES/,/^\.SH /p' "$page" | sed '/^\.EX$/,/^\.EE$/d' | grep -E '^(\.B[IR]? )?start ' &&
    fail "the page has an example outside a transcript"
exit $failed
