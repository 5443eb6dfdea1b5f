/* Which CPUs a process runs on, and the NUMA nodes: the current process only
 * (its pseudo handle), group 0 only (the CPUs a KAFFINITY has bits for). A
 * program started by this process inherits its CPUs; CreateProcessW's
 * attributes (attrlist.cpp) place one program without moving us. */
#include <errno.h>

#include "base/platform/platform.h"
#include "internal/attrlist.h"
#include "internal/current_process.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

bool is_current_process(HANDLE process)
{
    if (process == current_process_handle())
        return true;
    SetLastError(process ? ERROR_NOT_SUPPORTED : ERROR_INVALID_HANDLE);
    return false;
}

} // namespace kivo

namespace {

/* The CPUs of group 0, the ones a mask has bits for. */
DWORD_PTR mask_of(const kivo::platform::cpu_bits &cpus)
{
    DWORD_PTR mask = 0;
    for (unsigned bit = 0; bit < 8 * sizeof(mask); bit++)
        if (cpus.has(bit))
            mask |= (DWORD_PTR)1 << bit;
    return mask;
}

} // namespace

extern "C" HANDLE WINAPI GetCurrentProcess(void)
{
    RELAY("() -> %p\n", kivo::current_process_handle());
    return kivo::current_process_handle();
}

/* The process's CPUs, and as the system's the same: the CPUs the process may
 * ask for, which on Linux a container or a cgroup may narrow. */
extern "C" BOOL WINAPI GetProcessAffinityMask(HANDLE hProcess, DWORD_PTR *lpProcessAffinityMask,
                                              DWORD_PTR *lpSystemAffinityMask)
{
    kivo::platform::cpu_bits cpus;
    BOOL ret = FALSE;
    if (!lpProcessAffinityMask || !lpSystemAffinityMask) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (!kivo::is_current_process(hProcess)) {
    } else if (!kivo::platform::allowed_cpus(cpus)) {
        SetLastError(ERROR_NOT_SUPPORTED);
    } else {
        *lpProcessAffinityMask = *lpSystemAffinityMask = mask_of(cpus);
        ret = TRUE;
    }
    RELAY("(%p, %p, %p) -> %d, %#lx\n", hProcess, lpProcessAffinityMask, lpSystemAffinityMask, ret,
          ret ? (unsigned long)*lpProcessAffinityMask : 0UL);
    return ret;
}

/* Every CPU of the mask must be one the process may run on now, as Windows
 * wants them within the system's mask; what the process starts later
 * inherits them. */
extern "C" BOOL WINAPI SetProcessAffinityMask(HANDLE hProcess, DWORD_PTR dwProcessAffinityMask)
{
    kivo::platform::cpu_bits cpus, allowed;
    BOOL ret = FALSE;
    for (unsigned bit = 0; bit < 8 * sizeof(dwProcessAffinityMask); bit++)
        if (dwProcessAffinityMask >> bit & 1)
            cpus.add(bit);
    if (!kivo::is_current_process(hProcess)) {
    } else if (cpus.empty() || !kivo::platform::allowed_cpus(allowed) || !cpus.within(allowed)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (!kivo::platform::keep_to_cpus(cpus)) {
        SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : ERROR_NOT_SUPPORTED);
    } else {
        ret = TRUE;
    }
    RELAY("(%p, %#lx) -> %d%s%s\n", hProcess, (unsigned long)dwProcessAffinityMask, ret,
          ret ? ", CPUs " : "", ret ? kivo::cpu_list(cpus).c_str() : "");
    return ret;
}

/* 0 on a system of one node, or none. */
extern "C" BOOL WINAPI GetNumaHighestNodeNumber(ULONG *HighestNodeNumber)
{
    BOOL ret = HighestNodeNumber != nullptr;
    if (ret)
        *HighestNodeNumber = kivo::platform::highest_numa_node();
    else
        SetLastError(ERROR_INVALID_PARAMETER);
    RELAY("(%p) -> %d, %lu\n", HighestNodeNumber, ret, ret ? (unsigned long)*HighestNodeNumber : 0UL);
    return ret;
}

/* The node's CPUs in group 0; ERROR_INVALID_PARAMETER for a node the system
 * does not have. A node without CPUs (memory alone) has the mask 0. */
extern "C" BOOL WINAPI GetNumaNodeProcessorMaskEx(USHORT Node, PGROUP_AFFINITY ProcessorMask)
{
    kivo::platform::cpu_bits cpus;
    BOOL ret = FALSE;
    if (!ProcessorMask || !kivo::platform::numa_node_cpus(Node, cpus)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else {
        *ProcessorMask = GROUP_AFFINITY();
        ProcessorMask->Mask = mask_of(cpus);
        ret = TRUE;
    }
    RELAY("(%u, %p) -> %d, %#lx\n", Node, ProcessorMask, ret, ret ? (unsigned long)ProcessorMask->Mask : 0UL);
    return ret;
}
