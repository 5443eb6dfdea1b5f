#!/bin/sh
# checked_copy.cmake on the layer's library: a hook whose name it lacks (not
# called or defined; weakened where it is only called) makes no copy and is
# named; hooks it has are made.
# usage: checked_copy_test.sh CMAKE NM OBJCOPY LIBRARY
cmake=$1 nm=$2 objcopy=$3 lib=$4
script=$(dirname "$0")/checked_copy.cmake
copy() { # renames, weakened
    rm -f copy.a
    "$cmake" -DNM="$nm" -DOBJCOPY="$objcopy" -DLIBRARIES="$lib" -DCOPIES=copy.a "-DRENAME=$1" "-DWEAKEN=$2" \
        -P "$script" >out 2>&1
}
failures=0
refused() { # renames, weakened, the name that must be said
    if copy "$1" "$2"; then
        echo "FAIL: copied with RENAME=$1 WEAKEN=$2"
    elif [ -e copy.a ] || ! grep -q "$3" out; then
        echo "FAIL: RENAME=$1 WEAKEN=$2 left a copy or did not name $3:"
        cat out
    else
        return 0
    fi
    failures=$((failures + 1))
}
refused 'malloc=kivo_m;kivo_no_such_call=kivo_x' '' kivo_no_such_call
refused 'malloc=kivo_m' kivo_no_such_definition kivo_no_such_definition
refused '' malloc malloc
if ! copy 'malloc=kivo_m' kivo_host_wait_ms; then
    echo "FAIL: the layer's hooks are refused:"
    cat out
    failures=$((failures + 1))
elif ! "$nm" -P copy.a | grep -q '^kivo_host_wait_ms W' || "$nm" -P copy.a | grep -q '^malloc U'; then
    echo "FAIL: the copy does not carry the hooks"
    failures=$((failures + 1))
fi
rm -f copy.a out
exit $((failures != 0))
