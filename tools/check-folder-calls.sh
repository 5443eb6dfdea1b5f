#!/usr/bin/env bash
# Which folder uses which folder's symbols, read with nm from the objects of a
# build tree (those its build makes now, as ninja lists them), and whether the
# arrows run one way:
#
#   tools/check-folder-calls.sh BUILD_TREE [NM]
#   tools/check-folder-calls.sh --self-test CC [NM]
#
# A folder is a library of the layer (base, kernel32, shell32, user32,
# ucrtbase; the table of tables at the top of winapi/ is "winapi"), a folder
# of dlls/ or a program of programs/. An object's folder is that of its source,
# read back from where CMake put the object (SUBDIR/CMakeFiles/TARGET.dir/
# PATH.o is compiled from SUBDIR/PATH, "__" standing for ".."). A folder uses
# another where one of its objects leaves a symbol undefined, weak or not,
# that the other defines and it does not; a symbol several folders define
# points at those that define it strongly, where any do. Tests, benchmarks,
# build tools and the trees of other builds nested in this one (the PE
# runner's) are not read.
#
# It prints every arrow with the number of symbols and the shortest, and fails
# on an arrow out of the base, which stands on nothing of the layer, and on a
# circle. One reference is not an arrow: wmainCRTStartup, the program's entry
# point, which the layer's Unix entry (ucrtbase/main.cpp) calls as the system
# calls an image's entry, named in its header and imported by no one.
set -euo pipefail

entry_points='wmainCRTStartup'

folder_of() { # source path relative to the top -> folder, or nothing
    case $1 in
    winapi/base/check/*) ;; # the wall's own check program
    winapi/base/*) echo base ;;
    winapi/*/*) local f=${1#winapi/}; echo "${f%%/*}" ;;
    winapi/*) echo winapi ;;
    dlls/*/* | programs/*/*) echo "$1" | cut -d/ -f1-2 ;;
    generated/*) echo generated ;; # tables generated at build time (a program's strings)
    esac
}

# The objects the tree's build makes now (not those of sources since removed),
# relative to the tree: ninja knows them; elsewhere, every object found.
objects() {
    local tree=$1 nested=()
    if [ -f "$tree/build.ninja" ]; then
        "${NINJA:-ninja}" -C "$tree" -t targets all | sed -n 's/^\(.*\.o\): .*/\1/p'
        return
    fi
    while IFS= read -r cache; do
        nested+=(-path "${cache%/CMakeCache.txt}" -prune -o)
    done < <(find "$tree" -mindepth 2 -name CMakeCache.txt)
    find "$tree" "${nested[@]}" -name '*.o' -printf '%P\n'
}

# One line a symbol: "D folder type name" for a definition, "U folder type name" for a use.
symbols() {
    local tree=$1 nm=$2 rel sub rest src folder
    objects "$tree" | sort | while IFS= read -r rel; do
        case $rel in tests/* | bench/* | tools/*) continue ;; esac
        case $rel in *CMakeFiles/*.dir/*) ;; *) continue ;; esac
        [ -f "$tree/$rel" ] || continue # not built: not part of this build
        sub=${rel%%CMakeFiles/*}
        rest=${rel#*CMakeFiles/*.dir/}
        src=$(realpath -m --relative-to=/top "/top/$sub${rest//__/..}")
        folder=$(folder_of "${src%.o}")
        [ -n "$folder" ] || continue
        "$nm" -P -g "$tree/$rel" | awk -v f="$folder" '
            $2 ~ /^[Uwv]$/ { print "U", f, $2, $1; next }
            $2 ~ /^[TDBRVWGSCiu]$/ { print "D", f, $2, $1 }'
    done
}

# The arrows, and what is wrong with them, from the symbol lines.
arrows() {
    awk -v entries="$entry_points" '
        BEGIN { n = split(entries, e, " "); for (i = 1; i <= n; i++) entry[e[i]] = 1 }
        $1 == "D" {
            defined[$2, $4] = 1
            if ($3 ~ /^[VW]$/) weakly[$4] = weakly[$4] " " $2; else strongly[$4] = strongly[$4] " " $2
            folders[$2] = 1
            next
        }
        { uses[++nu] = $2 " " $4; folders[$2] = 1 }
        END {
            for (k = 1; k <= nu; k++) {
                split(uses[k], u, " ")
                if ((u[1], u[2]) in defined || u[2] in entry) continue
                list = u[2] in strongly ? strongly[u[2]] : weakly[u[2]]
                m = split(list, to, " ")
                for (i = 1; i <= m; i++) {
                    if (!((u[1], to[i], u[2]) in seen)) {
                        seen[u[1], to[i], u[2]] = 1
                        count[u[1], to[i]]++
                        if (!((u[1], to[i]) in example) || length(u[2]) < length(example[u[1], to[i]]) ||
                            length(u[2]) == length(example[u[1], to[i]]) && u[2] < example[u[1], to[i]])
                            example[u[1], to[i]] = u[2] # the shortest name, to read
                    }
                    edge[u[1], to[i]] = 1
                }
            }
            nf = 0
            for (f in folders) names[++nf] = f
            for (i = 1; i <= nf; i++)
                for (j = i + 1; j <= nf; j++)
                    if (names[j] < names[i]) { t = names[i]; names[i] = names[j]; names[j] = t }
            for (i = 1; i <= nf; i++)
                for (j = 1; j <= nf; j++)
                    if ((names[i], names[j]) in edge)
                        printf "  %-24s -> %-16s %4d  %s\n", names[i], names[j], count[names[i], names[j]],
                               example[names[i], names[j]]
            # reach: the transitive closure, then a circle is a pair that reaches both ways
            for (a in edge) reach[a] = 1
            for (k = 1; k <= nf; k++)
                for (i = 1; i <= nf; i++)
                    if ((names[i], names[k]) in reach)
                        for (j = 1; j <= nf; j++)
                            if ((names[k], names[j]) in reach) reach[names[i], names[j]] = 1
            bad = 0
            for (j = 1; j <= nf; j++)
                if (("base", names[j]) in edge) {
                    printf "FAIL: the base uses %s (%s)\n", names[j], example["base", names[j]]
                    bad = 1
                }
            # a circle: the folders that reach each other, named once
            for (i = 1; i <= nf; i++) {
                if (names[i] in circled || !((names[i], names[i]) in reach)) continue
                list = names[i]
                for (j = i + 1; j <= nf; j++)
                    if ((names[i], names[j]) in reach && (names[j], names[i]) in reach) {
                        list = list ", " names[j]
                        circled[names[j]] = 1
                    }
                printf "FAIL: a circle: %s use each other\n", list
                bad = 1
            }
            exit bad
        }'
}

demangle() { if command -v c++filt >/dev/null; then c++filt; else cat; fi; }

check_tree() {
    local tree=$1 nm=$2 lines
    lines=$(symbols "$tree" "$nm")
    if [ -z "$lines" ]; then
        echo "FAIL: no objects of the layer or the programs in $tree"
        return 1
    fi
    echo "$tree: which folder uses which (how many symbols, the shortest)"
    arrows <<<"$lines" | demangle
}

# The check on small objects of its own, in the places a build puts them: a
# clean floor passes; a circle, a weak reach out of the base, and a call out of
# the base each fail.
self_test() {
    local cc=$1 nm=$2 work failed=0
    work=$(mktemp -d)
    trap 'rm -rf "$work"' RETURN
    make_tree() { # name, then "source-path:code" ...
        local tree=$work/$1 entry path obj
        shift
        for entry; do
            path=${entry%%:*}
            obj=$tree/winapi/CMakeFiles/lib.dir/${path#winapi/}.o
            case $path in winapi/*) ;; *) obj=$tree/CMakeFiles/prog.dir/$path.o ;; esac
            mkdir -p "$(dirname "$obj")"
            printf '%s\n' "${entry#*:}" >"$work/src.c"
            "$cc" -c -o "$obj" "$work/src.c"
        done
        : >"$tree/CMakeCache.txt"
    }
    expect() { # tree, wanted status (0 passes, 1 fails)
        local status=0
        check_tree "$work/$1" "$nm" >"$work/$1.out" || status=$?
        if [ "$status" != "$2" ]; then
            echo "self-test $1: status $status, expected $2"
            cat "$work/$1.out"
            failed=1
        fi
    }
    make_tree clean 'winapi/base/a.c:int base_fn(void) { return 1; }' \
        'winapi/kernel32/b.c:int base_fn(void); int k_fn(void) { return base_fn(); }' \
        'winapi/shell32/c.c:int k_fn(void); int s_fn(void) { return k_fn(); }' \
        'winapi/exports.c:int k_fn(void), s_fn(void); void *tables[] = {k_fn, s_fn};' \
        'winapi/ucrtbase/main.c:int wmainCRTStartup(void); int main(void) { return wmainCRTStartup(); }' \
        'programs/p/m.c:int s_fn(void); int wmainCRTStartup(void) { return s_fn(); }'
    expect clean 0
    make_tree circle 'winapi/base/a.c:int base_fn(void) { return 1; }' \
        'winapi/kernel32/b.c:int s_fn(void); int k_fn(void) { return s_fn(); }' \
        'winapi/user32/u.c:int k_fn(void); int u_fn(void) { return k_fn(); }' \
        'winapi/shell32/c.c:int u_fn(void); int s_fn(void) { return u_fn(); }'
    expect circle 1
    make_tree weak 'winapi/base/a.c:extern const int tables[] __attribute__((weak)); int base_fn(void) { return tables ? tables[0] : 0; }' \
        'winapi/kernel32/b.c:const int tables[] = {1};'
    expect weak 1
    make_tree up 'winapi/base/a.c:int k_fn(void); int base_fn(void) { return k_fn(); }' \
        'winapi/kernel32/b.c:int k_fn(void) { return 1; }'
    expect up 1
    grep -q 'FAIL: a circle: kernel32, shell32, user32 use' "$work/circle.out" || { echo "self-test: no circle named"; failed=1; }
    grep -q 'FAIL: the base uses kernel32 (tables)' "$work/weak.out" || { echo "self-test: no weak reach named"; failed=1; }
    [ $failed = 0 ] && echo "self-test: a clean floor passes; a circle, a weak reach and a call out of the base fail"
    return $failed
}

if [ "${1:-}" = --self-test ]; then
    self_test "${2:?a C compiler}" "${3:-nm}"
else
    tree=$(realpath "${1:?a build tree}")
    check_tree "$tree" "${2:-nm}"
fi
