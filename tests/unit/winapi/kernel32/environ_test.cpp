/* The Windows view of the environment: GetEnvironmentVariableW, PATH in DOS
 * form, and the opt-out of the current directory for programs. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include <windows.h>

#include "internal/dospath.h"
#include "base/text.h"

namespace {

std::string u8(std::u16string_view s) { return kivo::utf16_to_utf8(s); }

/* Sets a variable for one test and restores what was there. */
struct scoped_env {
    std::string name;
    bool had;
    std::string old;
    scoped_env(const char *n, const char *value) : name(n)
    {
        const char *v = getenv(n);
        had = v != nullptr;
        if (had)
            old = v;
        if (value)
            setenv(n, value, 1);
        else
            unsetenv(n);
    }
    ~scoped_env()
    {
        if (had)
            setenv(name.c_str(), old.c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

TEST(DosPathList, Table)
{
    /* Paths here lie under no drive but Z: (the tests' private prefix has none on /usr or /t). */
    struct {
        const char *unix;
        std::u16string dos;
    } cases[] = {
        {"/usr/bin:/bin", u"Z:\\usr\\bin;Z:\\bin"},
        {"/usr/bin", u"Z:\\usr\\bin"},
        {"", u""},                                 /* an empty list stays empty */
        {"/a::/b", u"Z:\\a;.;Z:\\b"},              /* an empty entry is the current directory */
        {":/a", u".;Z:\\a"},
        {"/a:", u"Z:\\a;."},
        {"bin:../x/y", u"bin;..\\x\\y"},           /* relative entries stay relative */
        {"/t/my;tools:/b", u"\"Z:\\t\\my;tools\";Z:\\b"}, /* quoted, so ';' stays inside */
        {"/t/a\"b", u"Z:\\t\\a\uF022b"},           /* a quote cannot get into the list */
        {"/usr/bin/", u"Z:\\usr\\bin"},
    };
    for (auto &t : cases)
        EXPECT_EQ(u8(kivo::dos_path_list(t.unix)), u8(t.dos)) << t.unix;
}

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

TEST(NeedCurrentDirectoryForExePath, TheVariableSetToAnyValueLeavesItOut)
{
    struct {
        const char *value; /* nullptr: not set */
        const char16_t *name;
        BOOL need;
    } cases[] = {
        {nullptr, u"tool", TRUE},
        {nullptr, u"a\\tool", TRUE},
        {"", u"tool", FALSE},
        {"1", u"tool", FALSE},
        {"0", u"tool.exe", FALSE},
        {"1", u".\\tool", TRUE}, /* a backslash: the current directory is asked for */
        {"1", u"sub/tool", FALSE}, /* only a backslash counts */
    };
    for (auto &t : cases) {
        scoped_env opt_out("NoDefaultCurrentDirectoryInExePath", t.value);
        SetLastError(1234);
        EXPECT_EQ(NeedCurrentDirectoryForExePathW(t.name), t.need)
            << (t.value ? t.value : "unset") << " " << u8(t.name);
        EXPECT_EQ(GetLastError(), 1234u); /* no error to report */
    }
    scoped_env other_case("NODEFAULTCURRENTDIRECTORYINEXEPATH", "1"); /* names without case, as Windows reads them */
    EXPECT_FALSE(NeedCurrentDirectoryForExePathW(u"tool"));
}

} // namespace
