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
    a.document = "L\"/home/u/a.txt\"";
    a.type = "text/plain";
    a.application = "org.example.Editor.desktop";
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
        EXPECT_EQ(back.instances[i].document, plan.instances[i].document);
        EXPECT_EQ(back.instances[i].type, plan.instances[i].type);
        EXPECT_EQ(back.instances[i].application, plan.instances[i].application);
    }
    /* a failure comes back with the line that says why, and no instance */
    plan.failure = "L\"/home/u/blob\": no application opens application/octet-stream: choose one";
    ASSERT_TRUE(kivo::decode_answer(kivo::encode_answer(ERROR_NO_ASSOCIATION, plan), error, back));
    EXPECT_EQ(error, (DWORD)ERROR_NO_ASSOCIATION);
    EXPECT_TRUE(back.instances.empty());
    EXPECT_EQ(back.failure, plan.failure);
    plan.failure.clear();
    ASSERT_TRUE(kivo::decode_answer(kivo::encode_answer(ERROR_FILE_NOT_FOUND, plan), error, back));
    EXPECT_EQ(back.failure, "");
}

/* A name for the user's line: each unit as the debug channels render it. */
TEST(OpenPlan, NamesAreShownAsTheDebugChannelsShowThem)
{
    struct {
        std::string name, shown;
    } cases[] = {
        {"/home/u/a.txt", "L\"/home/u/a.txt\""},
        {"say \"hi\"\\x", "L\"say \\\"hi\\\"\\\\x\""},
        {"tab\tline\nend\r", "L\"tab\\tline\\nend\\r\""},
        {"caf\xc3\xa9", "L\"caf\\00e9\""},
        {"\xff.txt", "L\"\\dcff.txt\""}, /* a byte that is no UTF-8 */
        {std::string(400, 'a'), "L\"" + std::string(289, 'a') + "\"..."}, /* as long as a debug line takes */
    };
    for (auto &c : cases)
        EXPECT_EQ(kivo::shown_name(c.name), c.shown) << c.name;
}

TEST(OpenPlan, NoWholeAnswerIsRefused)
{
    std::string bytes = kivo::encode_answer(0, sample());
    kivo::open_plan back;
    DWORD error;
    for (size_t n = 0; n < bytes.size(); n++)
        EXPECT_FALSE(kivo::decode_answer(bytes.substr(0, n), error, back)) << n;
    std::string failed = kivo::encode_answer(ERROR_NO_ASSOCIATION, kivo::open_plan{{}, "why"});
    for (size_t n = 0; n < failed.size(); n++)
        EXPECT_FALSE(kivo::decode_answer(failed.substr(0, n), error, back)) << n;
    EXPECT_FALSE(kivo::decode_answer(bytes + "x", error, back));
    /* a count far beyond what the bytes can hold */
    std::string huge = bytes;
    huge[4] = huge[5] = huge[6] = '\xff';
    EXPECT_FALSE(kivo::decode_answer(huge, error, back));
}

} // namespace
