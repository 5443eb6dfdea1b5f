/* The thread's last error and the mapping of errno values to Windows codes. */
#include <errno.h>

#include "base/error.h"

/* Windows codes used below that windows.h does not name. */
#define ERROR_NOT_SAME_DEVICE 17
#define ERROR_WRITE_PROTECT 19
#define ERROR_GEN_FAILURE 31
#define ERROR_SEEK_ON_DEVICE 132
#define ERROR_BUSY 170
#define ERROR_OPERATION_ABORTED 995
#define ERROR_NOACCESS 998

// Each thread has its own value, which starts at 0 (ERROR_SUCCESS), so a failure in one thread
// never shows in another.
static thread_local DWORD last_error;

extern "C" DWORD WINAPI GetLastError(void) { return last_error; }

extern "C" void WINAPI SetLastError(DWORD dwErrCode) { last_error = dwErrCode; }

namespace kivo {

// Several errno values share one code, so the errno cannot be recovered from the result. The
// argument must be a positive errno: a negated one such as -ENOENT matches no case and gives
// ERROR_GEN_FAILURE (31).
DWORD win_error_from_errno(int err)
{
    switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ENXIO:
    case ENODEV: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_DIRECTORY;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM:
    // EAGAIN is grouped with ENOMEM because fork and thread creation report exhausted resources
    // with it; a read on a non-blocking descriptor that has no data gets the same code.
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EBADF:
    case ECHILD: return ERROR_INVALID_HANDLE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL:
    case ESRCH:
    case EOVERFLOW:
    case ERANGE:
    case E2BIG: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOEXEC:
    case ELIBBAD: return ERROR_BAD_EXE_FORMAT;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EIO: return ERROR_READ_FAULT;
    case ENOSYS: return ERROR_CALL_NOT_IMPLEMENTED;
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
#if ENOTSUP != EOPNOTSUPP
    // Compiled only where the two constants differ: on Linux they are equal, and a second case
    // with the same value would not compile.
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
#endif
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ESPIPE: return ERROR_SEEK_ON_DEVICE;
    case EBUSY: return ERROR_BUSY;
    case EINTR: return ERROR_OPERATION_ABORTED;
    case EFAULT: return ERROR_NOACCESS;
    case EILSEQ: return ERROR_NO_UNICODE_TRANSLATION;
    case ELIBACC: return ERROR_DLL_NOT_FOUND;
    default: return ERROR_GEN_FAILURE;
    }
}

DWORD set_error_from_errno()
{
    // errno is read before anything else can change it, so call this straight after the failing
    // call. An errno of 0 stores ERROR_SUCCESS over the previous error.
    DWORD code = win_error_from_errno(errno);
    SetLastError(code);
    return code;
}

} // namespace kivo
