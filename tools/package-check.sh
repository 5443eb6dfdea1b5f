#!/usr/bin/env bash
# Builds the Debian package from a native build tree, installs it, and runs the
# installed start: its help and one document opening in a private desktop.
set -euo pipefail
build=${1:-build}
cd "$build"
rm -f kivo-start_*.deb
cpack -G DEB >/dev/null 2>&1 || cpack -G DEB
deb=$(ls kivo-start_*.deb)
echo "package: $deb"
dpkg-deb -I "$deb" | grep -E '^ (Package|Version|Depends|Recommends):'
contents=$(dpkg-deb -c "$deb")
for f in ./usr/bin/start ./usr/share/man/man1/start.1 ./usr/share/bash-completion/completions/start; do
  grep -q " $f\$" <<<"$contents" || { echo "the package lacks $f"; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
  start=/usr/bin/start
  trap 'rm -rf "$work"; dpkg -r kivo-start >/dev/null' EXIT
else
  dpkg -x "$deb" "$work/root"
  start=$work/root/usr/bin/start
fi

# The help text, exactly as the build's own start gives it, and exit code 1.
set +e
"$start" /? >"$work/help"
rc=$?
./start /? >"$work/built-help"
set -e
[ "$rc" -eq 1 ] || { echo "start /? exited $rc"; exit 1; }
[ -s "$work/built-help" ] && cmp -s "$work/help" "$work/built-help" ||
  { echo "the help text is not the build's ($(wc -c <"$work/help") bytes)"; exit 1; }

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
echo "package check passed: help text, and a document opened with its application"
