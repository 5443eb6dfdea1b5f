/* The Windows view of the environment: GetEnvironmentVariableW, its names
 * without case, and PATH in DOS form. */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <string>

#include <windows.h>

#include "scoped_env.h"
#include "test_drives.h" /* no drive but Z: on /usr */
#include "wide_strings.h"

namespace {

TEST(GetEnvironmentVariable, BufferContract)
{
    scoped_env var("KIVO_ENV_TEST", "value-\xc3\xa9"); /* 7 characters in UTF-16 */
    const DWORD len = 7;
    WCHAR buf[32];

    for (DWORD size : {0u, 1u, len}) { /* too small: the size with the terminator, the buffer untouched */
        std::fill(std::begin(buf), std::end(buf), u'#');
        EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_ENV_TEST", buf, size), len + 1) << size;
        EXPECT_EQ(buf[0], u'#') << size;
    }
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_ENV_TEST", nullptr, 0), len + 1);
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_ENV_TEST", buf, len + 1), len);
    EXPECT_EQ(u8(buf), "value-\xc3\xa9");
    EXPECT_EQ(GetEnvironmentVariableW(u"kivo_env_test", buf, 32), len); /* names without case */
}

TEST(GetEnvironmentVariable, MissingEmptyAndInvalid)
{
    scoped_env missing("KIVO_ENV_MISSING", nullptr);
    scoped_env empty("KIVO_ENV_EMPTY", "");
    scoped_env raw("KIVO_ENV_RAW", "a\xff");
    WCHAR buf[16] = u"#";

    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_ENV_MISSING", buf, 16), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
    for (const char16_t *bad : {u"", u"=", u"KIVO=ENV"}) {
        SetLastError(0);
        EXPECT_EQ(GetEnvironmentVariableW(bad, buf, 16), 0u);
        EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
    }

    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_ENV_EMPTY", buf, 16), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_SUCCESS); /* there, but empty */
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_ENV_EMPTY", nullptr, 0), 1u);

    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_ENV_RAW", buf, 16), 2u); /* a byte that is no UTF-8 survives */
    EXPECT_EQ(buf[1], 0xDCFF);
}

TEST(GetEnvironmentVariable, PathInDosFormWhileTheUnixOneStays)
{
    scoped_env path("PATH", "/usr/local/bin:/usr/bin");
    WCHAR buf[64];
    const std::u16string want = u"Z:\\usr\\local\\bin;Z:\\usr\\bin";

    for (const char16_t *name : {u"PATH", u"Path"}) {
        EXPECT_EQ(GetEnvironmentVariableW(name, buf, 64), want.size());
        EXPECT_EQ(u8(buf), u8(want));
    }
    EXPECT_STREQ(getenv("PATH"), "/usr/local/bin:/usr/bin"); /* what a child inherits */

    scoped_env other("KIVO_ENV_LIST", "/usr/bin:/bin");
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_ENV_LIST", buf, 64), 13u); /* only PATH is converted */
    EXPECT_EQ(u8(buf), "/usr/bin:/bin");
}

TEST(EnvironmentVariable, NamesWithoutCaseOfAnyLength)
{
    setenv("KIVO_LISTING_\xc5\xbf", "long s", 1); /* KIVO_LISTING_ſ */
    setenv("Kivo_Listing_Mixed", "mixed", 1);
    WCHAR buf[32];
    EXPECT_EQ(GetEnvironmentVariableW(u"kivo_listing_S", buf, 32), 6u); /* ſ folds to s */
    EXPECT_EQ(u8(buf), "long s");
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_LISTING_MIXED", buf, 32), 5u);
    EXPECT_EQ(u8(buf), "mixed");
    SetLastError(0);
    EXPECT_EQ(GetEnvironmentVariableW(u"KIVO_LISTING_MIXE", buf, 32), 0u);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ENVVAR_NOT_FOUND);
    unsetenv("KIVO_LISTING_\xc5\xbf");
    unsetenv("Kivo_Listing_Mixed");
}

} // namespace
