/* Attribute lists for CreateProcessW: a counted array in the caller's block.
 * Only PROC_THREAD_ATTRIBUTE_MACHINE_TYPE means something on Linux. */
#include <stddef.h>

#include "internal/attrlist.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

/* The most attributes Windows accepts in one list. */
static const DWORD max_attributes = 30;

static SIZE_T list_size(DWORD count)
{
    return offsetof(_PROC_THREAD_ATTRIBUTE_LIST, entries) + (count ? count : 1) * sizeof(proc_thread_attribute);
}

namespace kivo {

const proc_thread_attribute *find_attribute(const _PROC_THREAD_ATTRIBUTE_LIST *list, DWORD_PTR attribute)
{
    for (DWORD i = 0; list && i < list->count; i++)
        if (list->entries[i].attribute == attribute)
            return &list->entries[i];
    return nullptr;
}

} // namespace kivo

/* Plain memory in the caller's block: the size query fails with
 * ERROR_INSUFFICIENT_BUFFER and the size needed, as on Windows. */
extern "C" BOOL WINAPI InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList,
                                                         DWORD dwAttributeCount, DWORD dwFlags, PSIZE_T lpSize)
{
    TRACE("(%p, %u, %#x, %p)\n", lpAttributeList, dwAttributeCount, dwFlags, lpSize);
    if (!lpSize || dwFlags || dwAttributeCount > max_attributes) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SIZE_T needed = list_size(dwAttributeCount);
    if (!lpAttributeList || *lpSize < needed) {
        *lpSize = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *lpSize = needed;
    lpAttributeList->capacity = dwAttributeCount;
    lpAttributeList->count = 0;
    return TRUE;
}

/* Records a pointer to the caller's value (Windows does not copy it either);
 * the machine type must be one USHORT. */
extern "C" BOOL WINAPI UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList, DWORD dwFlags,
                                                 DWORD_PTR Attribute, PVOID lpValue, SIZE_T cbSize,
                                                 PVOID lpPreviousValue, PSIZE_T lpReturnSize)
{
    TRACE("(%p, %#x, %#lx, %p, %lu, %p, %p)\n", lpAttributeList, dwFlags, (ULONG)Attribute, lpValue,
          (ULONG)cbSize, lpPreviousValue, lpReturnSize);
    if (!lpAttributeList || dwFlags || !lpValue) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (Attribute != PROC_THREAD_ATTRIBUTE_MACHINE_TYPE) {
        FIXME("attribute %#lx not supported\n", (ULONG)Attribute);
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (cbSize != sizeof(USHORT)) {
        SetLastError(ERROR_BAD_LENGTH);
        return FALSE;
    }
    if (kivo::find_attribute(lpAttributeList, Attribute)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (lpAttributeList->count >= lpAttributeList->capacity) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    lpAttributeList->entries[lpAttributeList->count++] = {Attribute, cbSize, lpValue};
    return TRUE;
}

/* The list owns nothing. */
extern "C" void WINAPI DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST lpAttributeList)
{
    TRACE("(%p)\n", lpAttributeList);
}
