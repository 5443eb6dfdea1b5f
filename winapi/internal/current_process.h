/* The current process's pseudo handle, which the functions that work on the
 * current process alone take (affinity.cpp, priority.cpp). */
#ifndef KIVO_INTERNAL_CURRENT_PROCESS_H
#define KIVO_INTERNAL_CURRENT_PROCESS_H

#include <windows.h>

namespace kivo {

/* What GetCurrentProcess gives, as on Windows. */
inline HANDLE current_process_handle() { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-1)); }

/* Whether process is that handle; false with ERROR_NOT_SUPPORTED for another
 * (ERROR_INVALID_HANDLE for NULL). */
bool is_current_process(HANDLE process);

} // namespace kivo

#endif
