/* The standard handles and WriteConsoleW (a terminal only, written as UTF-8). */
#include <fcntl.h>
#include <mutex>
#include <new>
#include <stdlib.h>
#include <unistd.h>

#include "base/lock.h"
#include "internal/file.h"
#include "base/text.h"
#include "internal/relay.h"
#include "internal/startup.h"

KIVO_DEFAULT_DEBUG_CHANNEL(console);

namespace {

std::mutex std_lock;
HANDLE std_handles[3];

/* A standard handle: does not own its fd; closing it makes the next
 * GetStdHandle create a fresh one. */
struct std_file : kivo::file_object {
    explicit std_file(int fd_) : file_object(fd_, false) {}
    ~std_file() override
    {
        if (!published)
            return; /* the table had no room for it: GetStdHandle holds the lock */
        kivo::guard_if_threaded guard(std_lock);
        std_handles[fd] = NULL;
    }
    bool published = false; /* in std_handles; set under std_lock */
};

} // namespace

extern "C" HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
    int fd;
    switch (nStdHandle) {
    case STD_INPUT_HANDLE: fd = 0; break;
    case STD_OUTPUT_HANDLE: fd = 1; break;
    case STD_ERROR_HANDLE: fd = 2; break;
    default: SetLastError(ERROR_INVALID_HANDLE); return INVALID_HANDLE_VALUE;
    }
    kivo::guard_if_threaded guard(std_lock);
    if (!std_handles[fd]) {
        if ((kivo::missing_standard_handles() & 1u << fd) || fcntl(fd, F_GETFD) == -1)
            return NULL; /* the process has no such standard handle */
        std_file *obj = new (std::nothrow) std_file(fd);
        if (!obj)
            return NULL;
        HANDLE h = kivo::handle_alloc(obj); /* which deletes obj when it fails */
        if (!h)
            return NULL;
        obj->published = true;
        std_handles[fd] = h;
    }
    return std_handles[fd];
}

extern "C" BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, const void *lpBuffer, DWORD nNumberOfCharsToWrite,
                                     LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved)
{
    BOOL ret = FALSE;
    const WCHAR *text = static_cast<const WCHAR *>(lpBuffer);
    auto *file = kivo::handle_get_as<kivo::file_object>(hConsoleOutput, kivo::object_kind::file);

    if (lpNumberOfCharsWritten)
        *lpNumberOfCharsWritten = 0;
    if (!file)
        ; /* ERROR_INVALID_HANDLE is set */
    else if (!isatty(file->fd))
        SetLastError(ERROR_INVALID_HANDLE); /* not a console */
    else if (!text && nNumberOfCharsToWrite)
        SetLastError(ERROR_INVALID_PARAMETER);
    else {
        char stack[4096];
        size_t room = (size_t)nNumberOfCharsToWrite * 3;
        char *bytes = room <= sizeof(stack) ? stack : static_cast<char *>(malloc(room));
        if (!bytes)
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        else {
            size_t len = kivo::utf16_to_utf8(text, nNumberOfCharsToWrite, bytes), done;
            ret = kivo::write_all(file->fd, bytes, len, &done);
            if (ret && lpNumberOfCharsWritten)
                *lpNumberOfCharsWritten = nNumberOfCharsToWrite;
            if (bytes != stack)
                free(bytes);
        }
    }
    RELAY("(%p, %s, %u, %p, %p) -> %d\n", hConsoleOutput, kivo_dbgstr_wn(text, (int)nNumberOfCharsToWrite),
          (unsigned)nNumberOfCharsToWrite, lpNumberOfCharsWritten, lpReserved, ret);
    return ret;
}
