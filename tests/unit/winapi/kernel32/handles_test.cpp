/* The one table of kernel objects: values, kinds, reuse, threads, and the
 * file object that owns its descriptor. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include <windows.h>

#include "internal/file.h"
#include "internal/handles.h"
#include "test_object.h"

namespace {

// Takes objects through the handle table: handle_alloc gives an object a value, handle_get finds
// it again by value and kind, and CloseHandle frees the value and destroys the object. The tests
// share one process-wide table and the destroyed counter, so a test that counts destructions
// resets the counter first.
TEST(Handles, AllocateGetClose)
{
    destroyed = 0;
    auto *obj = new test_object;
    HANDLE h = kivo::handle_alloc(obj);
    ASSERT_NE(h, (HANDLE)NULL);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(h) % 4, 0u);
    EXPECT_LT(reinterpret_cast<uintptr_t>(h), 0x10000u);
    EXPECT_EQ(kivo::handle_get(h, kivo::object_kind::job), obj);
    EXPECT_EQ(kivo::handle_get_as<test_object>(h, kivo::object_kind::job), obj);

    SetLastError(0);
    // The handle is still open here, so the refusal comes from the kind alone; the same call after
    // the close fails for want of an object.
    EXPECT_EQ(kivo::handle_get(h, kivo::object_kind::process), nullptr); /* another kind */
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(destroyed.load(), 1);
    SetLastError(0);
    EXPECT_EQ(kivo::handle_get(h, kivo::object_kind::job), nullptr);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(Handles, UnknownHandles)
{
    // Each value is wrong in its own way: the two special ones, one that is no multiple of 4, one
    // that is well formed but not handed out, and one above the table's 0x10000 bound.
    const HANDLE bad[] = {NULL, INVALID_HANDLE_VALUE, (HANDLE)3, (HANDLE)0x7ffc, (HANDLE)0x12345678};
    for (HANDLE h : bad) {
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(h)) << h;
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE) << h;
        EXPECT_EQ(kivo::handle_get(h, kivo::object_kind::file), nullptr);
    }
}

TEST(Handles, LowestFreeValueIsReused)
{
    // b was the lowest free value once a was taken, so closing b alone makes it the lowest again
    // and d must get it, not a value after c.
    HANDLE a = kivo::handle_alloc(new test_object);
    HANDLE b = kivo::handle_alloc(new test_object);
    HANDLE c = kivo::handle_alloc(new test_object);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_TRUE(CloseHandle(b));
    HANDLE d = kivo::handle_alloc(new test_object);
    EXPECT_EQ(d, b);
    for (HANDLE h : {a, c, d})
        EXPECT_TRUE(CloseHandle(h));
}

TEST(Handles, ManyThreads)
{
    destroyed = 0;
    std::vector<std::thread> threads;
    // The threads only count their failures; the main thread judges the total after joining them.
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] {
            std::vector<HANDLE> mine;
            for (int i = 0; i < 200; i++) {
                auto *obj = new test_object;
                HANDLE h = kivo::handle_alloc(obj);
                if (kivo::handle_get(h, kivo::object_kind::job) != obj)
                    failures++;
                mine.push_back(h);
            }
            // Closed only after all 200 are allocated, so many objects are open at once. In the
            // end 8 threads times 200 objects gives the 1600 destructions expected.
            for (HANDLE h : mine)
                if (!CloseHandle(h))
                    failures++;
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(destroyed.load(), 1600);
}

TEST(Handles, FileObjectOwningItsFdClosesIt)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    HANDLE h = kivo::handle_alloc(new kivo::file_object(fds[0], true));
    HANDLE k = kivo::handle_alloc(new kivo::file_object(fds[1], false));
    EXPECT_TRUE(CloseHandle(h));
    // fcntl fails on a closed descriptor, which shows that the file object made with true closed
    // its end of the pipe.
    EXPECT_EQ(fcntl(fds[0], F_GETFD), -1);
    EXPECT_TRUE(CloseHandle(k));
    EXPECT_NE(fcntl(fds[1], F_GETFD), -1);
    // The object made with false left this end open, so the test closes it.
    close(fds[1]);
}

} // namespace
