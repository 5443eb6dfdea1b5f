#!/usr/bin/env bash
# The bash completion made from the option table, run by bash's own completion
# machinery: COMP_WORDS as bash splits a line (at spaces, and at the ':' of
# COMP_WORDBREAKS), the function that `complete -p start` names, COMPREPLY.
#
#   bash_test.sh COMPLETION [bash-completion]
#
# With bash-completion, the words after the target go to the target's own
# completion (exit 77, a skip, when bash-completion is not installed).
set -u
completion=$(realpath "$1")
with_library=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
source "$here/fixture.sh"
if [ "$with_library" = bash-completion ]; then
    library=/usr/share/bash-completion/bash_completion
    [ -r "$library" ] || { echo "bash-completion is not installed"; exit 77; }
    source "$library"
fi
source "$completion"
function=$(complete -p start | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
[ -n "$function" ] || { echo "no completion for start"; exit 1; }
# A program with a completion of its own, for the words after the target.
complete -W "alpha beta" kivo-tool

# The replies for the line "start WORD...", sorted, on one line: each WORD as
# typed, quotes and all, split as bash splits it.
reply()
{
    local line=start w pieces=(start)
    for w; do
        line+=" $w"
        if [[ $w == [\"\']* ]]; then
            pieces+=("$w")
            continue
        fi
        while [[ $w == *:* ]]; do
            [ -n "${w%%:*}" ] && pieces+=("${w%%:*}")
            pieces+=(:)
            w=${w#*:}
        done
        [[ -n $w || ${#pieces[@]} -eq 0 || $line == *" " ]] && pieces+=("$w")
    done
    COMP_WORDS=("${pieces[@]}")
    COMP_CWORD=$((${#pieces[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    "$function" start "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}" 2>/dev/null
    printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|'
}

failed=0
check()
{
    local want=$1 got
    shift
    got=$(reply "$@")
    [ "$got" = "$want" ] || { echo "start $*: '$got', not '$want'"; failed=1; }
}

etc=$(compgen -f -- /e | sort | paste -sd '|')
# options, letter case ignored as start ignores it; those of one word only
check "/machine|/max" /ma
check "/machine" /MaC
check "/abovenormal" /min /ab
check "--help" --he
check "" /b --he
check "" --help ""
check "" /? ""
# the arguments of options
check "amd64|arm|arm64" /MACHINE a
check "arm|arm64" /MaChInE AR
check "sub dir" /D su
check "sub dir" /d '"sub'
check "" /node ""
check "file" /Unix fi
check "kivo-viewer" /progIDOpen kivo-v
check "kde-kivo-edit" /ProgIDOpen kde-
check "notes.txt" /progidopen kivo-viewer no
# the target: programs along PATH and files, no builtin
check "kivo-tool" kivo-to
check "notes.txt" notes
check "" disow
check "kivo-tool" "'\"My title\"'" kivo-to
check "" '"My title"' kivo-to
check "kivo-tool" /w kivo-to
check "kivo-tool" /d 'C:\work' kivo-to
check "kivo-tool" /d C:\\work kivo-to
# after the target: the target's words, never start's options
if [ "$with_library" = bash-completion ]; then
    check "alpha" kivo-tool al
    check "alpha" /unix "$fixture/bin/kivo-tool" al
    check "" kivo-tool /e
    check "alpha|beta" /d C:\\work /exec kivo-tool ""
else
    check "file" /b prog /x fi
    check "$etc" /unix "$fixture/bin/kivo-tool" /e
    check "$etc" /exec /bin/true /e
    check "$fixture/notes.txt" kivo-tool "$fixture/no"
fi
exit $failed
