#!/bin/sh
# Inspects the Windows build's start.exe with binutils: a PE32 image for x86
# (machine 0x14c) with the console subsystem, entered at wmainCRTStartup,
# importing system DLLs only (ntdll's _vsnprintf among them), compiled from no
# header of another Windows-compatibility project, and carrying the string
# table exactly as tools/rcgen reads programs/start/start.rc.
#
# usage: cmake/check-windows-image.sh path/to/start.exe [path/to/start.rc]
# The image must lie at the top of its CMake build tree, whose dependency
# records (Ninja's log, or the Makefile generators' .d files) list the headers.
# Needs i686-w64-mingw32-objdump and -nm (MINGW_PREFIX overrides the prefix),
# od, awk and a native C++ compiler ($CXX, default g++) for rcgen.
set -eu

exe=${1:?usage: check-windows-image.sh path/to/start.exe [path/to/start.rc]}
src=$(cd "$(dirname "$0")/.." && pwd)
rc=${2:-$src/programs/start/start.rc}
prefix=${MINGW_PREFIX:-i686-w64-mingw32}
objdump=$prefix-objdump
nm=$prefix-nm

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

[ -f "$exe" ] || { echo "FAIL: no image at $exe"; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Little-endian unsigned field of n bytes at file offset off.
field() {
    od -An -v -tu1 -j "$1" -N "$2" "$exe" |
        awk '{ for (i = 1; i <= NF; i++) b[n++] = $i } END { v = 0; for (i = n - 1; i >= 0; i--) v = v * 256 + b[i]; print v }'
}

# ---- headers ----
[ "$(field 0 2)" = 23117 ] || fail "no MZ header"
pe=$(field 60 4)
[ "$(field "$pe" 4)" = 17744 ] || fail "no PE signature at $pe"
machine=$(field $((pe + 4)) 2)
magic=$(field $((pe + 24)) 2)
subsystem=$(field $((pe + 24 + 68)) 2)
[ "$machine" = 332 ] && ok "machine 0x14c (x86)" || fail "machine $(printf 0x%x "$machine"), want 0x14c"
[ "$magic" = 267 ] && ok "optional header magic 0x10b (PE32)" || fail "optional header magic $(printf 0x%x "$magic"), want 0x10b"
[ "$subsystem" = 3 ] && ok "subsystem 3 (console)" || fail "subsystem $subsystem, want 3"

if ! "$objdump" -p "$exe" >"$tmp/p.txt" || ! "$objdump" -f "$exe" >"$tmp/f.txt"; then
    fail "objdump cannot read $exe"
    exit 1
fi
grep -q 'file format pei-i386' "$tmp/f.txt" || fail "objdump does not read it as pei-i386"
grep -Eq '^Magic[[:space:]]+010b' "$tmp/p.txt" || fail "objdump disagrees on the magic"
grep -Eq '^Subsystem[[:space:]]+00000003' "$tmp/p.txt" || fail "objdump disagrees on the subsystem"

# ---- entry point ----
start=$(awk '/^start address/ { print $3 }' "$tmp/f.txt")
entry=$("$nm" "$exe" 2>/dev/null | awk '$3 == "_wmainCRTStartup" { print "0x" $1 }')
if [ -z "$entry" ]; then
    echo "note: no symbol table, entry point not matched by name"
elif [ $((start)) -eq $((entry)) ]; then
    ok "entry point $start is wmainCRTStartup"
else
    fail "entry point $start, wmainCRTStartup is at $entry"
fi

# ---- imports ----
awk '/^[[:space:]]*DLL Name:/ { dll = $3; print "dll " dll; next }
     dll != "" && /^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]+[^[:space:]]+$/ { print "fn " dll " " $3 }
     /^[[:space:]]*$/ { dll = "" }' "$tmp/p.txt" >"$tmp/imports.txt"
dlls=$(awk '$1 == "dll" { print $2 }' "$tmp/imports.txt")
[ -n "$dlls" ] || fail "no imports found"
for dll in $dlls; do
    case $(echo "$dll" | tr 'A-Z' 'a-z') in
    kernel32.dll | user32.dll | shell32.dll | ntdll.dll | ucrtbase.dll | api-ms-win-crt-*.dll)
        ok "imports $dll ($(awk -v d="$dll" '$1 == "fn" && $2 == d' "$tmp/imports.txt" | wc -l) functions)" ;;
    *) fail "imports $dll, not one of the system DLLs the launcher runs on" ;;
    esac
done
awk '$1 == "fn" && tolower($2) == "ntdll.dll" && $3 == "_vsnprintf" { found = 1 } END { exit !found }' "$tmp/imports.txt" &&
    ok "_vsnprintf comes from ntdll.dll" || fail "_vsnprintf is not imported from ntdll.dll"
# A wide printf, where the launcher uses one, is the runtime's own entry, not a name of the older runtimes.
others=$(awk '$1 == "fn" && $3 ~ /wprintf/ && $3 != "__stdio_common_vswprintf" { print $3 }' "$tmp/imports.txt")
[ -z "$others" ] && ok "a wide printf comes only as the runtime's __stdio_common_vswprintf" ||
    fail "wide printf imported by other names: $others"

# ---- headers ----
# Neither rpcsal.h nor corecrt_stdio_config.h, and no header whose notice is the
# GNU Lesser General Public License: they come from another Windows-compatibility
# project. The list is the compiler's dependency output for every object linked
# into the image. Only paths are printed, never a line of a header.
build=$(cd "$(dirname "$exe")" && pwd)
failures_before_headers=$failures
: >"$tmp/deps.txt"
if [ -f "$build/build.ninja" ]; then
    ninja=$(sed -n 's/^CMAKE_MAKE_PROGRAM:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null)
    ninja=${ninja:-ninja}
    "$ninja" -C "$build" -t query "$(basename "$exe")" 2>/dev/null |
        awk '/^  input:/ { on = 1; next } /^  [^ ]/ { on = 0 } on && $1 !~ /^\|/ { print $1 }' >"$tmp/objects.txt"
    while read -r obj; do
        # "obj: #deps N, deps mtime T (VALID)", then one path a line
        if "$ninja" -C "$build" -t deps "$obj" >"$tmp/record.txt" 2>/dev/null &&
            head -n 1 "$tmp/record.txt" | grep -q '(VALID)$'; then
            sed -n 's/^    //p' "$tmp/record.txt" >>"$tmp/deps.txt"
        else
            fail "no valid dependency record for $obj in $build"
        fi
    done <"$tmp/objects.txt"
else
    find "$build/CMakeFiles" -path '*/start.dir/*' -name '*.obj.d' >"$tmp/objects.txt" 2>/dev/null || true
    while read -r depfile; do
        sed 's/\\$//' "$depfile" | awk 'NR == 1 { sub(/^[^:]*:/, "") } { for (i = 1; i <= NF; i++) print $i }' >>"$tmp/deps.txt"
    done <"$tmp/objects.txt"
fi
objects=$(wc -l <"$tmp/objects.txt")
sort -u "$tmp/deps.txt" >"$tmp/headers.txt"
while read -r header; do
    case $header in /*) file=$header ;; *) file=$build/$header ;; esac
    case ${header##*/} in
    rpcsal.h | corecrt_stdio_config.h)
        fail "compiled with $header, a header of another Windows-compatibility project"
        continue ;; # never opened
    esac
    if [ ! -f "$file" ]; then
        echo "note: $header is gone, its notice is not checked"
    elif head -n 40 "$file" | grep -Eiq 'Lesser General Public|LGPL'; then
        fail "compiled with $header, whose notice is the GNU Lesser General Public License"
    fi
done <"$tmp/headers.txt"
if [ "$objects" -eq 0 ]; then
    fail "no dependency records of start.exe's objects in $build"
elif [ "$failures" -eq "$failures_before_headers" ]; then
    ok "$(wc -l <"$tmp/headers.txt") sources and headers of $objects objects: no rpcsal.h, no corecrt_stdio_config.h, none under the LGPL"
fi

# ---- string table ----
# What the native build reads: rcgen's texts, as "id lang unit unit ...".
"${CXX:-g++}" -std=c++20 -O1 -o "$tmp/rcgen" "$src/tools/rcgen.cpp"
"$tmp/rcgen" "$rc" "$tmp/strings.cpp"
awk '/^static const char16_t text[0-9]+\[\] = \{/ {
         name = $4; sub(/\[\]$/, "", name)
         body = $0; sub(/^[^{]*\{/, "", body); sub(/0\};$/, "", body); gsub(/,/, " ", body)
         text[name] = body
     }
     /^    \{[0-9]+, [0-9]+, [0-9]+, text[0-9]+\},$/ {
         line = $0; gsub(/[{},]/, " ", line); split(line, f, " ")
         units = text[f[4]]; sub(/[[:space:]]+$/, "", units)
         if (units != "") print f[1], f[2], units
     }' "$tmp/strings.cpp" | sort -n >"$tmp/expected.txt"

# What the image holds: every RT_STRING (6) block of its resource directory.
: >"$tmp/actual.txt"
set -- $("$objdump" -h "$exe" | awk '$2 == ".rsrc" { print $3, $4, $6 }')
[ $# -eq 3 ] || { fail "no .rsrc section"; set -- 0 0 0; }
rsrc_size=$((0x$1)) rsrc_vma=$((0x$2)) rsrc_off=$((0x$3))
image_base=$((0x$(awk '$1 == "ImageBase" { print $2 }' "$tmp/p.txt")))
if [ "$rsrc_size" -gt 0 ]; then
    od -An -v -tu1 -j "$rsrc_off" -N "$rsrc_size" "$exe" |
        awk -v base=$((rsrc_vma - image_base)) '
        function u16(o) { return b[o] + 256 * b[o + 1] }
        function u32(o) { return u16(o) + 65536 * u16(o + 2) }
        function entries(dir, out,   n, k, e) {
            n = u16(dir + 12) + u16(dir + 14)
            for (k = 0; k < n; k++) {
                e = dir + 16 + 8 * k
                out[k, "id"] = u32(e) >= 2147483648 ? -1 : u32(e)   # named entries are not ids
                out[k, "off"] = u32(e + 4)
            }
            return n
        }
        { for (i = 1; i <= NF; i++) b[len++] = $i }
        END {
            nt = entries(0, types)
            for (t = 0; t < nt; t++) {
                if (types[t, "id"] != 6) continue
                nb = entries(types[t, "off"] % 2147483648, blocks)
                for (k = 0; k < nb; k++) {
                    nl = entries(blocks[k, "off"] % 2147483648, langs)
                    for (l = 0; l < nl; l++) {
                        d = langs[l, "off"]
                        p = u32(d) - base; end = p + u32(d + 4)
                        for (s = 0; s < 16 && p < end; s++) {
                            n = u16(p); p += 2
                            units = ""
                            for (c = 0; c < n; c++) { units = units " " u16(p); p += 2 }
                            if (n) print (blocks[k, "id"] - 1) * 16 + s, langs[l, "id"] units
                        }
                    }
                }
            }
        }' | sort -n >"$tmp/actual.txt"
fi

for id in 101 103 104; do
    grep -q "^$id 1033 " "$tmp/expected.txt" || fail "rcgen finds no string $id in language 1033 in $rc"
done
if cmp -s "$tmp/expected.txt" "$tmp/actual.txt"; then
    while read -r id lang units; do
        ok "string $id, language $lang: $(echo "$units" | wc -w) units, as rcgen reads start.rc"
    done <"$tmp/expected.txt"
else
    fail "the string table differs from rcgen's reading of start.rc (id, language, UTF-16 units):"
    diff "$tmp/expected.txt" "$tmp/actual.txt" | cut -c1-200 || true
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed for $exe"
    exit 1
fi
echo "all checks passed for $exe"
