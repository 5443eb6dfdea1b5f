#!/usr/bin/env bash
# Where an install puts the zsh completion, and that zsh finds it there: under
# /usr in vendor-completions and under /usr/local in site-functions, both on
# the fpath Debian's zsh starts with; under a prefix of the user's own
# (~/.local), where zsh looks nowhere, in site-functions, found once ~/.zshrc
# has the README's line, and not without it. Each install goes to a
# temporary directory (DESTDIR, or a home of the test's own). zsh missing is a
# skip (exit 77).
#
#   install_test.sh BUILD README
set -u
build=$(realpath "$1")
readme=$(realpath "$2")
command -v zsh >/dev/null || { echo "zsh is not installed"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "$*"; failed=1; }

system_fpath=$(zsh -f -c 'print -l $fpath')
for row in /usr:share/zsh/vendor-completions /usr/local:share/zsh/site-functions; do
    prefix=${row%%:*} dir=$prefix/${row#*:}
    DESTDIR=$work/root cmake --install "$build" --prefix "$prefix" >/dev/null || { fail "cmake --install --prefix $prefix failed"; continue; }
    [ -f "$work/root$dir/_start" ] || fail "--prefix $prefix: no $dir/_start ($(cd "$work/root" && find . -name _start))"
    grep -qxF "$dir" <<<"$system_fpath" || fail "--prefix $prefix: $dir is not on zsh's fpath"
    rm -rf "$work/root"
done

# A prefix of the user's own.
home=$work/home
mkdir -p "$home/with" "$home/without"
HOME=$home cmake --install "$build" --prefix "$home/.local" >/dev/null || fail "cmake --install --prefix ~/.local failed"
[ -f "$home/.local/share/zsh/site-functions/_start" ] || fail "--prefix ~/.local: no share/zsh/site-functions/_start"
line=$(sed -n 's/^    \(fpath=(.*\)$/\1/p' "$readme")
[ -n "$line" ] || fail "the README gives no fpath line for ~/.zshrc"
printf '%s\nautoload -Uz compinit && compinit -u -d %s/zcompdump\n' "$line" "$work" >"$home/with/.zshrc"
printf 'autoload -Uz compinit && compinit -u -d %s/zcompdump-without\n' "$work" >"$home/without/.zshrc"
found() { HOME=$home ZDOTDIR=$home/$1 zsh -i -c 'print -r -- ${_comps[start]-}' 2>/dev/null </dev/null; }
[ "$(found with)" = _start ] || fail "with the README's line ($line), zsh does not complete start: '$(found with)'"
# (zsh's own _initctl claims start, for upstart's command)
[ "$(found without)" != _start ] || fail "without the README's line, zsh finds _start: the line is not needed"
exit $failed
