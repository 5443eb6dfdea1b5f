/* The layout behind LPPROC_THREAD_ATTRIBUTE_LIST, shared with CreateProcessW. */
#ifndef KIVO_INTERNAL_ATTRLIST_H
#define KIVO_INTERNAL_ATTRLIST_H

#include <windows.h>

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

} // namespace kivo

#endif
