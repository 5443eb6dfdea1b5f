/* Ids and ticks, and IsBadStringPtrW on readable and unreadable memory. */
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <thread>

#include <windows.h>

namespace {

TEST(SysInfo, IdsAndTicks)
{
    EXPECT_EQ(GetCurrentProcessId(), (DWORD)getpid());
    EXPECT_EQ(GetCurrentThreadId(), (DWORD)gettid());
    DWORD other = 0;
    std::thread t([&] { other = GetCurrentThreadId(); });
    t.join();
    EXPECT_NE(other, GetCurrentThreadId());
    EXPECT_NE(other, 0u);

    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    DWORD expected = (DWORD)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
    DWORD a = GetTickCount();
    EXPECT_LT((DWORD)(a - expected), 1000u);
    usleep(20000);
    DWORD b = GetTickCount();
    EXPECT_GE((DWORD)(b - a), 15u);
}

TEST(IsBadStringPtr, ReadableAndNot)
{
    EXPECT_TRUE(IsBadStringPtrW(NULL, 10));
    EXPECT_FALSE(IsBadStringPtrW(u"hello", 0xffffffff));
    EXPECT_FALSE(IsBadStringPtrW(u"", 0xffffffff));

    long page = sysconf(_SC_PAGESIZE);
    char *mem = static_cast<char *>(mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mem, MAP_FAILED);
    ASSERT_EQ(mprotect(mem + page, page, PROT_NONE), 0);

    /* 4 units up to the end of the readable page, without a terminator */
    WCHAR *tail = reinterpret_cast<WCHAR *>(mem + page) - 4;
    for (int i = 0; i < 4; i++)
        tail[i] = u'x';
    EXPECT_TRUE(IsBadStringPtrW(tail, 0xffffffff));
    EXPECT_TRUE(IsBadStringPtrW(tail, 5));
    EXPECT_FALSE(IsBadStringPtrW(tail, 4)); /* only 4 units are looked at */
    EXPECT_FALSE(IsBadStringPtrW(tail, 0));
    tail[3] = 0;
    EXPECT_FALSE(IsBadStringPtrW(tail, 0xffffffff));

    /* a unit that straddles the end of the page */
    char *odd = mem + page - 1;
    *odd = 'a';
    EXPECT_TRUE(IsBadStringPtrW(reinterpret_cast<WCHAR *>(odd), 0xffffffff));

    /* a long string across many units of a readable page */
    WCHAR *head = reinterpret_cast<WCHAR *>(mem);
    for (long i = 0; i < page / 2 - 5; i++)
        head[i] = u'y';
    head[page / 2 - 5] = 0;
    EXPECT_FALSE(IsBadStringPtrW(head, 0xffffffff));

    EXPECT_TRUE(IsBadStringPtrW(reinterpret_cast<WCHAR *>(mem + page), 1));
    EXPECT_TRUE(IsBadStringPtrW(reinterpret_cast<WCHAR *>(16), 1));
    munmap(mem, 2 * page);
}

} // namespace
