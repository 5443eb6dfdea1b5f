/* NeedCurrentDirectoryForExePathW: the opt-out of the current directory for
 * programs. */
#include <gtest/gtest.h>

#include <windows.h>

#include "scoped_env.h"
#include "wide_strings.h"

namespace {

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
