/* Standard handles, and writes to pipes, full devices and terminals. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <windows.h>

#include "internal/file.h"
#include "internal/handles.h"
#include "test_object.h"

namespace {

// Drives the Windows handle calls on real descriptors and checks the far side with POSIX calls.
// Most tests wrap one end of a pipe, a device or a pseudo-terminal in a handle, write through it,
// and compare the count, the last error and the bytes that arrive. The standard handles differ in
// that they borrow their descriptor, so closing one must not close the process's own stream.
TEST(Console, StandardHandles)
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    ASSERT_NE(out, nullptr);
    ASSERT_NE(out, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetStdHandle(STD_OUTPUT_HANDLE), out);
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    EXPECT_NE(in, out);
    EXPECT_NE(err, out);
    auto *file = kivo::handle_get_as<kivo::file_object>(err, kivo::object_kind::file);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fd, 2);
    EXPECT_FALSE(file->owns_fd);

    SetLastError(0);
    EXPECT_EQ(GetStdHandle(12345), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    /* closing a standard handle leaves its fd open; the next call makes a fresh handle */
    EXPECT_TRUE(CloseHandle(err));
    EXPECT_NE(fcntl(2, F_GETFD), -1);
    HANDLE again = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_NE(again, nullptr);
    EXPECT_NE(kivo::handle_get(again, kivo::object_kind::file), nullptr);
}

// The handle owns fd: CloseHandle closes it, so a test closes only the other end itself.
HANDLE handle_for(int fd) { return kivo::handle_alloc(new kivo::file_object(fd, true)); }

TEST(Console, WriteFileToAPipe)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    HANDLE w = handle_for(fds[1]);
    // Starts at a value no call here should report, so a count that is never stored shows up.
    DWORD written = 99;
    EXPECT_TRUE(WriteFile(w, "hello", 5, &written, NULL));
    EXPECT_EQ(written, 5u);
    EXPECT_TRUE(WriteFile(w, "", 0, &written, NULL));
    EXPECT_EQ(written, 0u);
    char buf[8];
    // The buffer has room for 8 bytes, so a result of 5 also shows that the empty write added
    // nothing.
    EXPECT_EQ(read(fds[0], buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");

    /* a large write arrives whole, while the reader drains */
    std::string big(1 << 20, 'z');
    std::string got;
    // The reader has to run before the write: 1 MiB is more than a pipe holds by default, and a
    // blocking write would wait forever with nobody draining it.
    std::thread reader([&] {
        char chunk[65536];
        ssize_t n;
        while ((n = read(fds[0], chunk, sizeof(chunk))) > 0)
            got.append(chunk, (size_t)n);
    });
    EXPECT_TRUE(WriteFile(w, big.data(), (DWORD)big.size(), &written, NULL));
    EXPECT_EQ(written, big.size());
    // Closing the only write end gives the reader its end of file; joining first would hang. After
    // the join, got can be read without a lock.
    CloseHandle(w);
    reader.join();
    EXPECT_EQ(got.size(), big.size());
    close(fds[0]);
}

TEST(Console, WriteFileToAPipeWithoutReader)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    HANDLE w = handle_for(fds[1]);
    DWORD written = 99;
    SetLastError(0);
    EXPECT_FALSE(WriteFile(w, "x", 1, &written, NULL)); /* and the process is still here */
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BROKEN_PIPE);
    EXPECT_EQ(written, 0u);

    sigset_t pending, mask;
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    // With a NULL set this only reads the mask, to show that the write did not leave SIGPIPE
    // blocked in this thread.
    pthread_sigmask(SIG_BLOCK, NULL, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGPIPE));
    CloseHandle(w);
}

TEST(Console, WriteFileErrors)
{
    int fd = open("/dev/full", O_WRONLY);
    if (fd >= 0) {
        HANDLE h = handle_for(fd);
        SetLastError(0);
        EXPECT_FALSE(WriteFile(h, "x", 1, NULL, NULL));
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_DISK_FULL);
        CloseHandle(h);
    }
    SetLastError(0);
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(NULL, "x", 1, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    // A live handle, but its object is not a file, so it must fail just as a bad handle does.
    HANDLE job = kivo::handle_alloc(new test_object);
    SetLastError(0);
    EXPECT_FALSE(WriteFile(job, "x", 1, NULL, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    CloseHandle(job);
}

TEST(Console, WriteConsoleOnlyOnATerminal)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    HANDLE w = handle_for(fds[1]);
    DWORD written = 99;
    SetLastError(0);
    EXPECT_FALSE(WriteConsoleW(w, u"text", 4, &written, NULL));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    EXPECT_EQ(written, 0u);
    CloseHandle(w);
    close(fds[0]);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) || unlockpt(master))
        GTEST_SKIP() << "no pseudo-terminal";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    HANDLE tty = handle_for(slave);
    const char16_t text[] = u"h\u00e9 \u20ac\xd83d\xde00";
    // The count is in UTF-16 units: the surrogate pair makes 6 units out of 5 characters, which
    // reach the master as 11 bytes of UTF-8.
    EXPECT_TRUE(WriteConsoleW(tty, text, 6, &written, NULL));
    EXPECT_EQ(written, 6u);
    char buf[32];
    ssize_t n = read(master, buf, sizeof(buf));
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "h\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80");
    CloseHandle(tty);
    close(master);
}

} // namespace
