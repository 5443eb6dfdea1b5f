/* ntdll's _vsnprintf: the Windows contract, with no terminator where the text
 * fills the buffer and -1 where it does not fit. */
#include <gtest/gtest.h>

#include <stdarg.h>
#include <string.h>

#include <string>

#include <windows.h>

namespace {

int vsn(char *buf, size_t count, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = _vsnprintf(buf, count, format, args);
    va_end(args);
    return n;
}

TEST(Vsnprintf, WindowsContract)
{
    char buf[32];
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(vsn(buf, 16, "%3u.%03u:", 5u, 7u), 8);
    EXPECT_STREQ(buf, "  5.007:");
    EXPECT_EQ(vsn(buf, 16, "%04x:", 0x2cu), 5);
    EXPECT_STREQ(buf, "002c:");
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(vsn(buf, 4, "abcd"), 4); /* fits exactly: no terminator */
    EXPECT_EQ(std::string(buf, 5), "abcd#");
    memset(buf, '#', sizeof(buf));
    EXPECT_EQ(vsn(buf, 4, "abcdef"), -1); /* does not fit: count bytes, no terminator */
    EXPECT_EQ(std::string(buf, 5), "abcd#");
    EXPECT_EQ(vsn(buf, 0x7fffffff, "%s:%s:%s ", "err", "start", "wmain"), 16);
    EXPECT_STREQ(buf, "err:start:wmain ");
    EXPECT_EQ(vsn(buf, 16, "%S", u"wide"), 4);
    EXPECT_STREQ(buf, "wide");
}

} // namespace
