/* Attribute lists for CreateProcessW: a counted array in the caller's block.
 * Three attributes mean something here: the image machine, and where the
 * program runs (its CPUs, and the NUMA node of its memory). */
#include <errno.h>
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

std::string cpu_list(const platform::cpu_bits &cpus)
{
    std::string list;
    for (unsigned cpu = 0; cpu < 1024; cpu++) {
        if (!cpus.has(cpu))
            continue;
        unsigned last = cpu;
        while (last + 1 < 1024 && cpus.has(last + 1))
            last++;
        if (!list.empty())
            list += ',';
        list += std::to_string(cpu);
        if (last > cpu) {
            list += '-';
            list += std::to_string(last);
        }
        cpu = last;
    }
    return list.empty() ? "none" : list;
}

bool placement_of(const _PROC_THREAD_ATTRIBUTE_LIST *list, platform::placement &where, bool &placed)
{
    const proc_thread_attribute *affinity = find_attribute(list, PROC_THREAD_ATTRIBUTE_GROUP_AFFINITY);
    const proc_thread_attribute *node = find_attribute(list, PROC_THREAD_ATTRIBUTE_PREFERRED_NODE);
    where = platform::placement();
    placed = affinity || node;
    if (!placed)
        return true;
    if (node) {
        USHORT number = *static_cast<const USHORT *>(node->value);
        if (!platform::numa_node_cpus(number, where.cpus)) {
            WARN("the system has no NUMA node %u\n", number);
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        where.node = number;
    }
    platform::cpu_bits allowed;
    bool known = platform::allowed_cpus(allowed);
    if (node && !affinity && known) /* the node's CPUs that the caller may run on */
        for (size_t k = 0; k < sizeof(allowed.words) / sizeof(allowed.words[0]); k++)
            where.cpus.words[k] &= allowed.words[k];
    if (affinity) {
        const GROUP_AFFINITY *group = static_cast<const GROUP_AFFINITY *>(affinity->value);
        if (group->Group) {
            WARN("processor group %u: only group 0 is known here\n", group->Group);
            SetLastError(ERROR_INVALID_PARAMETER);
            return false;
        }
        where.cpus = platform::cpu_bits();
        for (unsigned bit = 0; bit < 8 * sizeof(group->Mask); bit++)
            if (group->Mask >> bit & 1)
                where.cpus.add(bit);
    }
    where.set_cpus = true;
    if (where.cpus.empty() || !known || !where.cpus.within(allowed)) {
        WARN("CPUs %s: the caller runs on CPUs %s only\n", cpu_list(where.cpus).c_str(), cpu_list(allowed).c_str());
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!platform::placement_applies(where)) {
        SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
        return false;
    }
    TRACE("the program runs on CPUs %s%s\n", cpu_list(where.cpus).c_str(),
          where.node >= 0 ? (", its memory from NUMA node " + std::to_string(where.node) + " first").c_str() : "");
    return true;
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
 * the machine type and the node must be one USHORT, the affinity one GROUP_AFFINITY. */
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
    SIZE_T size;
    switch (Attribute) {
    case PROC_THREAD_ATTRIBUTE_MACHINE_TYPE:
    case PROC_THREAD_ATTRIBUTE_PREFERRED_NODE:
        size = sizeof(USHORT);
        break;
    case PROC_THREAD_ATTRIBUTE_GROUP_AFFINITY:
        size = sizeof(GROUP_AFFINITY);
        break;
    default:
        FIXME("attribute %#lx not supported\n", (ULONG)Attribute);
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (cbSize != size) {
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
