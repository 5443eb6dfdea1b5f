/* Last-error helpers shared by the layer. */
#ifndef KIVO_BASE_ERROR_H
#define KIVO_BASE_ERROR_H

#include <windows.h>

namespace kivo {

/* The Windows error code for an errno value (ENOENT 2, EACCES 5, ENOMEM 8, ENOEXEC 193, ENOTDIR 267 ...). */
DWORD win_error_from_errno(int err);

/* SetLastError(win_error_from_errno(errno)); returns the code set. */
DWORD set_error_from_errno();

} // namespace kivo

#endif
