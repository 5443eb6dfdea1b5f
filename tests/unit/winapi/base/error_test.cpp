/* The last error, kept for each thread, and the Windows code of each errno value. */
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <thread>
#include <utility>

#include <windows.h>

#include "base/error.h"

namespace {

TEST(LastError, IsPerThread)
{
    SetLastError(5);
    // Both start at 1, which neither check expects, so a thread body that stored nothing would
    // fail.
    DWORD in_thread = 1, after = 1;
    std::thread t([&] {
        in_thread = GetLastError();
        SetLastError(7);
        after = GetLastError();
    });
    // Joining first makes the thread's writes visible to the checks and keeps the captured locals
    // alive until it ends.
    t.join();
    EXPECT_EQ(in_thread, 0u);
    EXPECT_EQ(after, 7u);
    // The thread's 7 must not have replaced the 5 set at the top.
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(LastError, ErrnoMapping)
{
    // Several errno values share a code, as EACCES and EPERM do, so the mapping cannot be
    // reversed.
    const std::pair<int, DWORD> cases[] = {
        {0, ERROR_SUCCESS},
        {ENOENT, ERROR_FILE_NOT_FOUND},
        {ENOTDIR, ERROR_DIRECTORY},
        {EACCES, ERROR_ACCESS_DENIED},
        {EPERM, ERROR_ACCESS_DENIED},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
        {EBADF, ERROR_INVALID_HANDLE},
        {EEXIST, ERROR_FILE_EXISTS},
        {EINVAL, ERROR_INVALID_PARAMETER},
        {E2BIG, ERROR_INVALID_PARAMETER},
        {EPIPE, ERROR_BROKEN_PIPE},
        {ENOSPC, ERROR_DISK_FULL},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {ENOEXEC, ERROR_BAD_EXE_FORMAT},
        {ELOOP, ERROR_CANT_RESOLVE_FILENAME},
        {ETXTBSY, ERROR_SHARING_VIOLATION},
        {EIO, ERROR_READ_FAULT},
        {ENOSYS, ERROR_CALL_NOT_IMPLEMENTED},
        {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
        {EOPNOTSUPP, ERROR_NOT_SUPPORTED},
    };
    for (auto [err, code] : cases)
        EXPECT_EQ(kivo::win_error_from_errno(err), code) << strerror(err);

    errno = EACCES;
    // With the last error cleared, the second check proves that set_error_from_errno stores the
    // code besides returning it; errno has to survive this call.
    SetLastError(0);
    EXPECT_EQ(kivo::set_error_from_errno(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
}

} // namespace
