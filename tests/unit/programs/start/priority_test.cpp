/* The launcher's priority classes: the rows of options.def, the class the
 * options ask for, and that both agree with the layer's mapping and with what
 * the manual says of each option. */
#include <gtest/gtest.h>

#include <string>

#include <windows.h>

#include "internal/priority.h"
#include "priority.h"
#include "settings.h"

namespace {

const struct {
    DWORD value;
    const char *name;
    int nice;
} rows[] = {
#define PRIORITY(p_value, p_name, p_nice) {p_value, p_name, p_nice},
#include "options.def"
};

TEST(LauncherPriority, TheRowsAreTheLayersNiceValuesFromTheLowestClassUp)
{
    ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), 6u);
    for (size_t k = 0; k < 6; k++) {
        int nice = 99;
        EXPECT_TRUE(kivo::nice_of_class(rows[k].value, nice)) << rows[k].name;
        EXPECT_EQ(nice, rows[k].nice) << rows[k].name;
        EXPECT_EQ(kivo::class_of_nice(rows[k].nice), rows[k].value) << rows[k].name;
        if (k) {
            EXPECT_LT(rows[k].nice, rows[k - 1].nice) << rows[k].name;
        }
    }
}

/* Each priority option's manual entry gives its class's nice value (roff's \- for a minus). */
TEST(LauncherPriority, TheManualGivesEachOptionsNiceValue)
{
    int described = 0;
#define OPTION(o_name, o_match, o_action, o_value, o_argument, o_completion, o_listing, o_manual)       \
    for (auto &row : rows)                                                                              \
        if (std::string(#o_action) == "ADD_FLAGS" && (DWORD)(o_value) == row.value) {                   \
            std::string nice = row.nice < 0 ? "\\-" + std::to_string(-row.nice) : std::to_string(row.nice); \
            EXPECT_NE(std::string(o_manual).find("nice " + nice), std::string::npos) << o_name;          \
            described++;                                                                                \
        }
#include "options.def"
    EXPECT_EQ(described, 6);
}

/* The class of the options, as CreateProcessW takes the same flags: the lowest wins. */
TEST(LauncherPriority, TheClassAskedIsTheOneTheLayerTakes)
{
    DWORD saved = opts.creation_flags;
    for (auto &a : rows)
        for (auto &b : rows) {
            opts.creation_flags = CREATE_NEW_CONSOLE | a.value | b.value;
            DWORD asked = asked_priority_class();
            int nice = 99, taken = 98;
            ASSERT_TRUE(kivo::nice_of_class(opts.creation_flags, nice));
            for (auto &row : rows)
                if (row.value == asked)
                    taken = row.nice;
            EXPECT_EQ(taken, nice) << a.name << " and " << b.name;
        }
    opts.creation_flags = CREATE_NEW_CONSOLE;
    EXPECT_EQ(asked_priority_class(), 0u);
    opts.creation_flags = saved;
}

} // namespace
