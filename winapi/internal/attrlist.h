/* The layout behind LPPROC_THREAD_ATTRIBUTE_LIST, shared with CreateProcessW. */
#ifndef KIVO_INTERNAL_ATTRLIST_H
#define KIVO_INTERNAL_ATTRLIST_H

#include <windows.h>

#include "base/platform/platform.h"

struct proc_thread_attribute {
    DWORD_PTR attribute;
    SIZE_T size;
    PVOID value; /* the caller's, which must outlive the list */
};

struct _PROC_THREAD_ATTRIBUTE_LIST {
    DWORD capacity;
    DWORD count;
    proc_thread_attribute entries[1];
};

namespace kivo {

/* The value of an attribute in the list, or NULL. */
const proc_thread_attribute *find_attribute(const _PROC_THREAD_ATTRIBUTE_LIST *list, DWORD_PTR attribute);

/* Where the list's PROC_THREAD_ATTRIBUTE_GROUP_AFFINITY and _PREFERRED_NODE put
 * the new program: on the CPUs of the mask (group 0), or, with a node alone, on
 * those of the node's that the caller runs on; its memory from the node first. placed is false when the list
 * has neither. False with the last error: ERROR_INVALID_PARAMETER for another
 * group, a node the system lacks, or a CPU the caller may not run on itself;
 * ERROR_NOT_SUPPORTED where the system cannot keep a program to CPUs. */
bool placement_of(const _PROC_THREAD_ATTRIBUTE_LIST *list, platform::placement &where, bool &placed);

/* CPUs as a list of numbers and ranges ("0-3,8"), for traces and messages. */
std::string cpu_list(const platform::cpu_bits &cpus);

} // namespace kivo

#endif
