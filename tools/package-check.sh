#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree (debian/,
# dpkg-buildpackage -us -uc -b), holds them and the source package to lintian
# --pedantic, no error and no warning, checks that a static program names the
# C library it contains in Built-Using, at the version of the libc.a that was
# linked (Debian Policy 7.8), and tries them without touching the machine: apt
# only simulates their installation, and they are unpacked into a throwaway
# root (dpkg -x), whose start must show the build's help text, name the
# package's version, open a document with the application of its type in a
# private desktop, and run start.exe in the runner of kivo-perun. Nothing is
# installed or removed, so a kivo-start the user has installed stays as it is.
#
#   tools/package-check.sh [build-dir]
#
# build-dir is a native build tree of the same sources (default build): its
# start and generated documents are what the packaged ones must equal, and
# start.exe is the one it built (build-dir/start-win), else build-win's beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath "${1:-build}")
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*"; exit 1; }

# The tree as git has it (with what is not yet committed), nothing built in it:
# dpkg-buildpackage writes its packages beside the tree it builds.
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || fail "$source_dir is no git work tree: the packages are made of the files git has"
version=$(dpkg-parsechangelog -l debian/changelog -S Version)
tree=$work/src/kivo-start-$version
mkdir -p "$tree"
git ls-files -z --cached --others --exclude-standard | while IFS= read -r -d '' f; do
    [ -e "$f" ] && printf '%s\0' "$f"
done | tar -c --null -T - | tar -x -C "$tree"
# The source package first, of the clean tree, for lintian's source checks.
(cd "$work/src" && dpkg-source -b "kivo-start-$version") >"$work/source.log" 2>&1 ||
    { cat "$work/source.log"; fail "dpkg-source -b failed"; }
echo "package: dpkg-buildpackage -us -uc -b in $tree"
if ! (cd "$tree" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    fail "dpkg-buildpackage failed"
fi
arch=$(dpkg --print-architecture)
deb=$work/src/kivo-start_${version}_$arch.deb
runner_deb=$work/src/kivo-perun_${version}_$arch.deb
changes=$work/src/kivo-start_${version}_$arch.changes
dsc=$work/src/kivo-start_$version.dsc
[ -f "$deb" ] && [ -f "$changes" ] && [ -f "$dsc" ] || fail "no $deb, $changes or $dsc: $(ls "$work/src")"
debs=("$deb")
case $arch in
amd64 | i386) [ -f "$runner_deb" ] || fail "no $runner_deb on $arch"; debs+=("$runner_deb") ;;
esac
ls "$work/src" | sed -n 's/^/  /; /\.d\?deb$/p'
for d in "${debs[@]}"; do
    dpkg-deb -I "$d" | grep -E '^ (Package|Version|Architecture|Depends|Recommends|Suggests|Built-Using):'
done

# A static program contains the C library: its package says which, at the
# version linked.
built_using() { # package-file program compiler-flags
    local libc owner want got
    got=$(dpkg-deb -f "$1" Built-Using)
    if readelf -l "$2" | grep -q 'program interpreter'; then
        [ -z "$got" ] || fail "$(basename "$1"): a dynamic $(basename "$2") has Built-Using: $got"
        return
    fi
    libc=$(realpath "$(${CXX:-g++} $3 -print-file-name=libc.a)")
    owner=$(dpkg-query -S "$libc" | sed 's/: .*//')
    want=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$owner")
    [ "$got" = "$want" ] || fail "$(basename "$1"): Built-Using '$got', not '$want' (the owner of $libc)"
}
built_using "$deb" "$tree/debian/build/start" ""
[ ${#debs[@]} -eq 1 ] || built_using "$runner_deb" "$tree/debian/build/perun-i686/perun" -m32

contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/start ./usr/libexec/kivo/start-documents ./usr/libexec/kivo/kivo-conhost \
    ./usr/share/man/man1/start.1.gz ./usr/share/bash-completion/completions/start \
    ./usr/share/zsh/vendor-completions/_start ./usr/share/fish/vendor_completions.d/start.fish \
    ./usr/share/doc/kivo-start/copyright ./usr/share/doc/kivo-start/changelog.gz \
    ./usr/share/lintian/overrides/kivo-start; do
    grep -q " $f\$" <<<"$contents" || fail "kivo-start lacks $f"
done
if [ ${#debs[@]} -gt 1 ]; then
    grep -q ' ./usr/libexec/kivo/perun$' <<<"$(dpkg-deb -c "$runner_deb")" || fail "kivo-perun lacks the runner"
    file -L "$tree/debian/build/perun-i686/perun" | grep -q 'ELF 32-bit.*Intel 80386' || fail "the runner is not a 32-bit x86 program"
fi

set +e
tags=$(lintian --pedantic --fail-on error,warning "$changes" "$dsc" 2>&1)
rc=$?
set -e
grep -v '^running with root privileges' <<<"$tags" || true
[ "$rc" -eq 0 ] || fail "lintian: errors or warnings"
# Whether their dependencies resolve here, without installing them.
apt-get install -s -qq --no-install-recommends "${debs[@]}" >/dev/null || fail "apt cannot install ${debs[*]}"

# ---- the packages unpacked into a throwaway root ----
root=$work/root
for d in "${debs[@]}"; do
    dpkg -x "$d" "$root"
done
start=$root/usr/bin/start
for doc in bash-completion/completions/start:start.bash-completion zsh/vendor-completions/_start:_start \
    fish/vendor_completions.d/start.fish:start.fish; do
    cmp -s "$root/usr/share/${doc%%:*}" "$build/generated/${doc#*:}" || fail "the package's ${doc%%:*} is not the build's"
done
zcat "$root/usr/share/man/man1/start.1.gz" | cmp -s - "$build/generated/start.1" || fail "the package's manual page is not the build's"
cmp -s "$root/usr/share/doc/kivo-start/copyright" debian/copyright || fail "the package's copyright is not debian/copyright"
# debian/copyright carries LICENSE's terms: its stand-alone Expat paragraph,
# unfolded, is LICENSE's text after the copyright line.
awk 'prev == "" && /^License: Expat$/ { on = 1; next } on && /^$/ { exit }
     on { sub(/^ /, ""); if ($0 == ".") $0 = ""; print } { prev = $0 }' debian/copyright >"$work/expat"
sed -n '/^Permission/,$p' LICENSE | cmp -s - "$work/expat" || fail "debian/copyright's Expat text is not LICENSE's"

# The help text, exactly as the build's own start gives it, and exit code 1.
set +e
"$start" '/?' >"$work/help"
rc=$?
"$build/start" '/?' >"$work/built-help"
set -e
[ "$rc" -eq 1 ] || fail "start /? exited $rc"
[ -s "$work/built-help" ] && cmp -s "$work/help" "$work/built-help" ||
    fail "the help text is not the build's ($(wc -c <"$work/help") bytes)"
# The version it names is the package's.
[ "$("$start" --version | head -n 1)" = "start (Kivo) $version" ] || fail "start --version: '$("$start" --version)'"

# A document opened with the application of its type, and waited for.
mkdir -p "$work/data/applications" "$work/config"
cat >"$work/viewer.sh" <<'SH'
#!/bin/sh
printf '%s' "$1" >"$VIEWER_OUT"
exit 5
SH
chmod +x "$work/viewer.sh"
cat >"$work/data/applications/test-viewer.desktop" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Test viewer
Exec=$work/viewer.sh %f
MimeType=text/plain;
DESKTOP
printf '[Default Applications]\ntext/plain=test-viewer.desktop\n' >"$work/config/mimeapps.list"
printf 'hello\n' >"$work/notes.txt"
set +e
(cd "$work" && env -u DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" \
    XDG_DATA_DIRS=/usr/share VIEWER_OUT="$work/opened" "$start" /wait notes.txt)
rc=$?
set -e
[ "$rc" -eq 5 ] || fail "start /wait notes.txt exited $rc"
[ "$(cat "$work/opened")" = "$work/notes.txt" ] || fail "the viewer got '$(cat "$work/opened")'"

# start.exe, run by the packaged start through the runner of kivo-perun.
image=$build/start-win/start.exe
[ -f "$image" ] || image=$(dirname "$build")/build-win/start.exe
ran_image=
if [ ${#debs[@]} -gt 1 ] && [ -f "$image" ]; then
    set +e
    "$start" /b /wait /unix "$image" /b /wait /unix /bin/sh -c 'exit 7'
    rc=$?
    set -e
    [ "$rc" -eq 7 ] || fail "start.exe in the packaged runner exited $rc"
    ran_image=", start.exe in the packaged runner"
elif [ ${#debs[@]} -gt 1 ]; then
    echo "package check: no $image, so start.exe is not run in the packaged runner"
fi
echo "package check passed: lintian, the help text, the version, a document opened with its application$ran_image"
