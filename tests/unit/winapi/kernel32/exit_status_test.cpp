/* The Unix exit status of a Windows exit code: the low 8 bits, and never 0
 * for a code that is not. */
#include <gtest/gtest.h>

#include "internal/exit_status.h"

namespace {

TEST(ExitStatus, KeepsTheLowBitsAndNeverMakesAFailureSucceed)
{
    const struct {
        UINT code;
        int status;
    } cases[] = {
        {0, 0},
        {1, 1},
        {42, 42},
        {255, 255},
        {256, 255},         /* every bit lost */
        {257, 1},
        {0x300, 255},
        {0x80000000, 255},
        {0xC0000100, 255},  /* an NTSTATUS whose low byte is 0 */
        {0xC0000005, 5},    /* access violation */
        {0xC00000FD, 0xFD}, /* stack overflow */
        {0xC0000094, 0x94}, /* integer divide by zero */
        {0x80000003, 3},    /* breakpoint */
        {0xFFFFFFFF, 255},
        {0xFFFFFF01, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(kivo::exit_status_of(c.code), c.status) << std::hex << c.code;
}

} // namespace
