/* The calls ExitProcess makes first: each once, in the order they came. */
#include <gtest/gtest.h>

#include <vector>

#include "internal/process_exit.h"

namespace {

std::vector<int> called;
void first(UINT code) { called.push_back(1000 + (int)code); }
void second(UINT code) { called.push_back(2000 + (int)code); }

TEST(ProcessExit, EachCallOnceInTheOrderItCame)
{
    called.clear();
    EXPECT_TRUE(kivo::call_at_exit(second));
    EXPECT_TRUE(kivo::call_at_exit(first));
    EXPECT_TRUE(kivo::call_at_exit(second)); /* again: no second place */
    kivo::run_exit_calls(3);
    EXPECT_EQ(called, (std::vector<int>{2003, 1003}));
    kivo::run_exit_calls(4); /* nothing is left to call */
    EXPECT_EQ(called.size(), 2u);
}

} // namespace
