#!/usr/bin/env bash
# The platform seam holds: no object of the layer built for plain POSIX
# (KIVO_PLATFORM=posix) calls what only Linux has. Lists every such call, by
# the library and object it stands in, and fails when there is one.
#
#   tools/check-seam.sh LIBRARY.a ...
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 LIBRARY.a ..." >&2; exit 2; }

# Linux's own calls: the seam's Linux side makes them, nothing else may.
linux_only='prctl|getxattr|lgetxattr|fgetxattr|listxattr|llistxattr|flistxattr|setxattr|lsetxattr|fsetxattr'
linux_only+='|ptrace|pidfd_[a-z_]+|process_vm_readv|process_vm_writev|clone|clone3|__clone|close_range'
linux_only+='|getdents64|gettid|epoll_[a-z_]+|inotify_[a-z_]+|signalfd|personality|capget|capset|unshare|setns'
linux_only+='|sched_getaffinity|sched_setaffinity|set_mempolicy|get_mempolicy|syscall|statfs|fstatfs|splice'
linux_only+='|prlimit|prlimit64|memfd_create|execveat|faccessat2'

found=0
for library in "$@"; do
  # nm -u lists "object.o:" before the names each object needs
  while read -r object name; do
    echo "$library: $object calls $name, which only Linux has: put it behind base/platform/"
    found=1
  done < <(nm -u -A "$library" 2>/dev/null | awk -v re="^(${linux_only})(@.*)?$" '
    { n = split($1, at, ":"); object = at[n - 1]; if ($NF ~ re) print object, $NF }')
done
exit $found
