/* The process heap: zeroed blocks, a reallocation that keeps the old bytes and
 * zeroes the new ones, and freeing. */
#include <gtest/gtest.h>

#include <string.h>

#include <windows.h>

namespace {

TEST(Heap, AllocZeroReallocFree)
{
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap, GetProcessHeap());
    unsigned char *p = static_cast<unsigned char *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(p[i], 0);
    memset(p, 0xab, 100);
    p = static_cast<unsigned char *>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 5000));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[99], 0xab);
    for (int i = 200; i < 5000; i++)
        ASSERT_EQ(p[i], 0) << i;
    EXPECT_TRUE(HeapFree(heap, 0, p));
    EXPECT_TRUE(HeapFree(heap, 0, NULL));
    EXPECT_EQ(HeapReAlloc(heap, 0, NULL, 10), nullptr);
    void *q = HeapAlloc(heap, 0, 0);
    EXPECT_NE(q, nullptr);
    HeapFree(heap, 0, q);
}

} // namespace
