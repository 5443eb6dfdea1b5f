/* The standard handles, WriteConsoleW (a terminal only, written as UTF-8) and
 * WriteFile. A write to a pipe without reader fails with ERROR_BROKEN_PIPE
 * instead of killing the process with SIGPIPE. */
#include <errno.h>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "internal/error.h"
#include "internal/file.h"
#include "internal/text.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(console);
static struct __kivo_debug_channel __kivo_dbch_file = {0xff, "file"};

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
        std::lock_guard<std::mutex> guard(std_lock);
        std_handles[fd] = NULL;
    }
    bool published = false; /* in std_handles; set under std_lock */
};

/* Writes all of p; *done gets what was written. Sets the last error on failure. */
bool write_all(int fd, const char *p, size_t len, size_t *done)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);

    size_t off = 0;
    int err = 0;
    while (off < len) {
        ssize_t n = write(fd, p + off, len - off);
        if (n > 0) {
            off += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            /* a non-blocking fd behind a synchronous handle: wait until it takes more */
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        err = n < 0 ? errno : EIO;
        break;
    }
    if (err == EPIPE && !sigismember(&old, SIGPIPE)) {
        /* SIGPIPE was not blocked before, so the pending one is ours: discard it */
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, NULL, &zero) < 0 && errno == EINTR)
            ;
    }
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    *done = off;
    if (err) {
        SetLastError(kivo::win_error_from_errno(err));
        return false;
    }
    return true;
}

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
    std::lock_guard<std::mutex> guard(std_lock);
    if (!std_handles[fd]) {
        if (fcntl(fd, F_GETFD) == -1)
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
            ret = write_all(file->fd, bytes, len, &done);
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

extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, void *lpOverlapped)
{
    BOOL ret = FALSE;
    size_t done = 0;
    auto *file = kivo::handle_get_as<kivo::file_object>(hFile, kivo::object_kind::file);

    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    if (!file)
        ; /* ERROR_INVALID_HANDLE is set */
    else if (!lpBuffer && nNumberOfBytesToWrite)
        SetLastError(ERROR_INVALID_PARAMETER);
    else {
        ret = write_all(file->fd, static_cast<const char *>(lpBuffer), nNumberOfBytesToWrite, &done);
        if (lpNumberOfBytesWritten)
            *lpNumberOfBytesWritten = (DWORD)done;
    }
    RELAY_ON(&__kivo_dbch_file, "(%p, %p, %u, %p, %p) -> %d\n", hFile, lpBuffer,
                 (unsigned)nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped, ret);
    return ret;
}
