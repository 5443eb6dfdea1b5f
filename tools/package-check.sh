#!/usr/bin/env bash
# Builds the Debian package from a native build tree, holds it (and its
# -dbgsym) to lintian --pedantic, no error and no warning, checks that a static
# start names the C library it contains in Built-Using, at the version of the
# libc.a that was linked (Debian Policy 7.8), and tries it without
# touching the machine: apt only simulates its installation, and the package
# is unpacked into a temporary directory (dpkg -x), whose start must show the
# build's help text, name the package's version, and open a document with the
# application of its type in a private desktop. Nothing is installed or
# removed, so a kivo-start the user has installed stays as it is.
#
#   tools/package-check.sh [build-dir]
set -euo pipefail
build=${1:-build}
cd "$build"
rm -f kivo-start_*.deb kivo-start-dbgsym_*.ddeb
cpack -G DEB >/dev/null 2>&1 || cpack -G DEB
deb=$(ls kivo-start_*.deb)
ddeb=$(ls kivo-start-dbgsym_*.ddeb)
echo "package: $deb, $ddeb"
dpkg-deb -I "$deb" | grep -E '^ (Package|Version|Depends|Recommends|Built-Using):'
# A static start contains the C library: the package says which, at the version linked.
built_using=$(dpkg-deb -f "$deb" Built-Using)
if ! readelf -l ./start | grep -q 'program interpreter'; then
    libc=$(realpath "$(${CC:-cc} -print-file-name=libc.a)")
    owner=$(dpkg-query -S "$libc" | sed 's/: .*//')
    want=$(dpkg-query -W -f='${source:Package} (= ${source:Version})' "$owner")
    [ "$built_using" = "$want" ] || { echo "Built-Using: '$built_using', not '$want' (the owner of $libc)"; exit 1; }
else
    [ -z "$built_using" ] || { echo "a dynamic start has Built-Using: $built_using"; exit 1; }
fi
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/start ./usr/libexec/kivo/start-documents ./usr/share/man/man1/start.1.gz ./usr/share/bash-completion/completions/start \
    ./usr/share/zsh/vendor-completions/_start ./usr/share/fish/vendor_completions.d/start.fish \
    ./usr/share/doc/kivo-start/copyright ./usr/share/doc/kivo-start/changelog.gz; do
    grep -q " $f\$" <<<"$contents" || { echo "the package lacks $f"; exit 1; }
done

set +e
tags=$(lintian --pedantic --fail-on error,warning "$deb" "$ddeb" 2>&1)
rc=$?
set -e
grep -v '^running with root privileges' <<<"$tags" || true
[ "$rc" -eq 0 ] || { echo "lintian: errors or warnings"; exit 1; }
# Whether its dependencies resolve here, without installing it.
apt-get install -s -qq --no-install-recommends "./$deb" >/dev/null ||
    { echo "apt cannot install $deb"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg -x "$deb" "$work/root"
start=$work/root/usr/bin/start
for doc in bash-completion/completions/start:start.bash-completion zsh/vendor-completions/_start:_start \
    fish/vendor_completions.d/start.fish:start.fish; do
    cmp -s "$work/root/usr/share/${doc%%:*}" "generated/${doc#*:}" || { echo "the package's ${doc%%:*} is not the build's"; exit 1; }
done

# The help text, exactly as the build's own start gives it, and exit code 1.
set +e
"$start" '/?' >"$work/help"
rc=$?
./start '/?' >"$work/built-help"
set -e
[ "$rc" -eq 1 ] || { echo "start /? exited $rc"; exit 1; }
[ -s "$work/built-help" ] && cmp -s "$work/help" "$work/built-help" ||
    { echo "the help text is not the build's ($(wc -c <"$work/help") bytes)"; exit 1; }
# The version it names is the package's.
version=$(dpkg-deb -f "$deb" Version)
[ "$("$start" --version)" = "start (Kivo) $version" ] || { echo "start --version: '$("$start" --version)'"; exit 1; }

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
[ "$rc" -eq 5 ] || { echo "start /wait notes.txt exited $rc"; exit 1; }
[ "$(cat "$work/opened")" = "$work/notes.txt" ] || { echo "the viewer got '$(cat "$work/opened")'"; exit 1; }
echo "package check passed: lintian, the help text, the version, and a document opened with its application"
