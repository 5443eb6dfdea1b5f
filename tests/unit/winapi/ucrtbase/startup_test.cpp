/* The runtime's start-up: wide arguments without wildcard expansion, the wide
 * environment, the application type. */
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <string>

#include <windows.h>

#include "internal/startup.h"

extern "C" {
int _configure_wide_argv(int mode);
int _initialize_wide_environment(void);
WCHAR **_get_initial_wide_environment(void);
void _set_app_type(int type);
}

extern char **environ;

namespace {

TEST(Startup, WideArgumentsWithoutWildcardExpansion)
{
    // Arrays, because argv holds pointers to writable characters. The last three are a UTF-8 name,
    // a byte that is no UTF-8 and an empty argument.
    char a0[] = "/usr/bin/start", a1[] = "*.txt", a2[] = "caf\xc3\xa9", a3[] = "bad\xff", a4[] = "";
    char *argv[] = {a0, a1, a2, a3, a4, NULL};
    // Has to come first: it hands over the arguments that _configure_wide_argv then makes wide.
    kivo::set_unix_arguments(5, argv);
    ASSERT_EQ(_configure_wide_argv(1), 0);
    ASSERT_EQ(*__p___argc(), 5);
    char16_t **wargv = *__p___wargv();
    ASSERT_NE(wargv, nullptr);
    EXPECT_EQ(std::u16string(wargv[0]), u"/usr/bin/start");
    EXPECT_EQ(std::u16string(wargv[1]), u"*.txt");
    EXPECT_EQ(std::u16string(wargv[2]), u"caf\u00e9");
    // The stray byte is kept as a lone surrogate, 0xdc00 + 0xff, so it is not lost.
    EXPECT_EQ(std::u16string(wargv[3]), u"bad\xdcff");
    EXPECT_EQ(std::u16string(wargv[4]), u"");
    EXPECT_EQ(wargv[5], nullptr);

    ASSERT_EQ(_configure_wide_argv(2), 0); /* "expanded" expands nothing either */
    EXPECT_EQ(*__p___argc(), 5);
    EXPECT_EQ(std::u16string((*__p___wargv())[1]), u"*.txt");
    EXPECT_EQ(_configure_wide_argv(7), EINVAL);
}

TEST(Startup, WideEnvironment)
{
    // Set before the wide environment is built, so that it has to turn up there.
    setenv("KIVO_CORE_TEST", "caf\xc3\xa9", 1);
    ASSERT_EQ(_initialize_wide_environment(), 0);
    WCHAR **env = _get_initial_wide_environment();
    ASSERT_NE(env, nullptr);
    size_t count = 0;
    bool found = false;
    // The loop does not stop at the match, because count has to reach the closing null for the
    // comparison with environ.
    for (; env[count]; count++)
        found |= std::u16string(env[count]) == u"KIVO_CORE_TEST=caf\u00e9";
    EXPECT_TRUE(found);
    size_t unix_count = 0;
    while (environ[unix_count])
        unix_count++;
    EXPECT_EQ(count, unix_count);
    unsetenv("KIVO_CORE_TEST");
}

TEST(Startup, AppType)
{
    // Two different values, so that a fixed answer cannot pass.
    _set_app_type(1);
    EXPECT_EQ(kivo::app_type(), 1);
    _set_app_type(2);
    EXPECT_EQ(kivo::app_type(), 2);
}

} // namespace
