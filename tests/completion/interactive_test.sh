#!/usr/bin/env bash
# The completion of start in a real interactive shell on a terminal: keys are
# typed (a line, then TAB), and the shell's line as it stands after the TAB is
# written out by a key bound for it. What the shell itself adds is seen here:
# the quoting of a name with a space, the slash and no space after a
# directory, the space after a whole word.
#
#   interactive_test.sh SHELL COMPLETION PTY_KEYS [bash-completion]
#
# SHELL is bash or zsh; exit 77 (a skip) when it, or bash-completion where
# asked for, is not installed.
set -u
shell=$1
completion=$(realpath "$2")
pty_keys=$(realpath "$3")
with_library=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
command -v "$shell" >/dev/null || { echo "$shell is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 2
source "$here/fixture.sh"
out=$fixture/lines

case $shell in
bash)
    library=
    if [ "$with_library" = bash-completion ]; then
        library=/usr/share/bash-completion/bash_completion
        [ -r "$library" ] || { echo "bash-completion is not installed"; exit 77; }
    fi
    cat >rc <<EOF
PS1='READY> '
${library:+source $library}
source '$completion'
complete -W "alpha beta" kivo-tool
bind 'set bell-style none'
show_line() { printf '%s\n' "\$READLINE_LINE" >>'$out'; }
bind -x '"\C-t": show_line'
EOF
    run=(bash --noprofile --rcfile rc -i)
    ;;
zsh)
    mkdir functions rc
    cp "$completion" functions/_start
    cat >rc/.zshrc <<EOF
PS1='READY> '
fpath=('$fixture/functions' \$fpath)
autoload -Uz compinit && compinit -u -D
_kivo_tool() { compadd alpha beta }
compdef _kivo_tool kivo-tool
bindkey -e
unsetopt beep
show_line() { print -r -- "\$BUFFER" >>'$out' }
zle -N show_line
bindkey '^T' show_line
EOF
    export ZDOTDIR=$fixture/rc
    run=(zsh -i)
    ;;
esac

# Each case: what is typed before the TAB, and the line after it.
typed=() want=()
case_() { typed+=("$1"); want+=("$2"); }
case_ "start /d su" 'start /d sub\ dir/'
case_ "start /unix $fixture/su" "start /unix $fixture/sub\\ dir/"
case_ "start /mach" "start /machine "
case_ "start /MaCh" "start /machine "
case_ "start /machine arm6" "start /machine arm64 "
case_ "start --he" "start --help "
case_ "start kivo-to" "start kivo-tool "
case_ "start '\"My title\"' kivo-to" "start '\"My title\"' kivo-tool "
case_ "start /d 'C:\\work' kivo-to" "start /d 'C:\\work' kivo-tool "
case_ "start disow" "start disow"
case_ "start /unix $fixture/no" "start /unix $fixture/notes.txt "
case_ "start /progIDOpen kivo-v" "start /progIDOpen kivo-viewer "
case_ "start /progIDOpen kivo-viewer no" "start /progIDOpen kivo-viewer notes.txt "
# after the target: the target's own words, or files; never start's /exec
case_ "start /unix $fixture/bin/kivo-tool /exe" "start /unix $fixture/bin/kivo-tool /exe"
if [ "$shell" = zsh ] || [ -n "$with_library" ]; then
    case_ "start kivo-tool al" "start kivo-tool alpha "
    case_ "start /unix $fixture/bin/kivo-tool al" "start /unix $fixture/bin/kivo-tool alpha "
else
    case_ "start kivo-tool no" "start kivo-tool notes.txt "
fi

keys=
for t in "${typed[@]}"; do
    keys+="$t"$'\t\x14\x15'
done
keys+=$'exit\n'
TERM=xterm "$pty_keys" 'READY> ' "$keys" "${run[@]}" >/dev/null || exit 1

failed=0
mapfile -t got <"$out"
for k in "${!typed[@]}"; do
    [ "${got[k]-}" = "${want[k]}" ] ||
        { echo "$shell: typed '${typed[k]}' TAB: '${got[k]-}', not '${want[k]}'"; failed=1; }
done
exit $failed
