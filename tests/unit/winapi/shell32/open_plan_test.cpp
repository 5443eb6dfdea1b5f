/* The plan of opening as it travels from the documents helper: every plan
 * comes back whole, and bytes that are no whole answer are refused. */
#include <gtest/gtest.h>

#include <string>

#include "internal/gio_open.h"

namespace {

kivo::open_plan sample()
{
    kivo::open_plan plan;
    kivo::planned_instance a;
    a.argv = {"/usr/bin/editor", "--new", std::string("a\0b", 3), "", "caf\xc3\xa9 \"q\".txt"};
    a.directory = "/home/u/dir with spaces";
    a.first_document = 0;
    kivo::planned_instance b;
    b.argv = {"lynx", "https://example.org/?a=1&b=2"};
    b.in_terminal = true;
    b.title = "Lynx";
    b.first_document = 3;
    plan.instances = {a, b};
    return plan;
}

TEST(OpenPlan, ComesBackWhole)
{
    kivo::open_plan plan = sample(), back;
    DWORD error = 1;
    ASSERT_TRUE(kivo::decode_answer(kivo::encode_answer(0, plan), error, back));
    EXPECT_EQ(error, 0u);
    ASSERT_EQ(back.instances.size(), 2u);
    for (size_t i = 0; i < 2; i++) {
        EXPECT_EQ(back.instances[i].argv, plan.instances[i].argv);
        EXPECT_EQ(back.instances[i].directory, plan.instances[i].directory);
        EXPECT_EQ(back.instances[i].in_terminal, plan.instances[i].in_terminal);
        EXPECT_EQ(back.instances[i].title, plan.instances[i].title);
        EXPECT_EQ(back.instances[i].first_document, plan.instances[i].first_document);
    }
    ASSERT_TRUE(kivo::decode_answer(kivo::encode_answer(ERROR_NO_ASSOCIATION, plan), error, back));
    EXPECT_EQ(error, (DWORD)ERROR_NO_ASSOCIATION);
    EXPECT_TRUE(back.instances.empty());
}

TEST(OpenPlan, NoWholeAnswerIsRefused)
{
    std::string bytes = kivo::encode_answer(0, sample());
    kivo::open_plan back;
    DWORD error;
    for (size_t n = 0; n < bytes.size(); n++)
        EXPECT_FALSE(kivo::decode_answer(bytes.substr(0, n), error, back)) << n;
    EXPECT_FALSE(kivo::decode_answer(bytes + "x", error, back));
    /* a count far beyond what the bytes can hold */
    std::string huge = bytes;
    huge[4] = huge[5] = huge[6] = '\xff';
    EXPECT_FALSE(kivo::decode_answer(huge, error, back));
}

} // namespace
