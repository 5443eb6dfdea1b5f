/* The help text as start prints it, against the copy typed out in
 * pinned_help.h: byte for byte, for /? (exit code 1) and --help (exit code 0,
 * with the lines of the Unix options and where to report bugs after it), and
 * the version with its copyright and licence, to a file and to a pipe. */
#include <gtest/gtest.h>

#include <string>

#include "harness.h"
#include "pinned_help.h"

using namespace e2e;

TEST(HelpText, IsTheTextTypedOutByteForByte)
{
    const std::string help = tables::pinned_help;
    ASSERT_EQ(help.size(), 1425u);
    struct {
        const char *arg;
        int status;
        std::string out;
    } cases[] = {
        {"/?", 1, help},
        {"--help", 0, help + tables::unix_help_lines},
        {"--version", 0, tables::pinned_version},
    };
    for (auto &c : cases) {
        run_options o;
        o.unset_env = {"KIVODEBUG"};
        run_result r = run_start({c.arg}, o);
        EXPECT_EQ(r.status, c.status) << c.arg;
        EXPECT_EQ(r.out, c.out) << c.arg;
        EXPECT_EQ(r.err, "") << c.arg;

        temp_dir dir;
        run_result to_file = run("/bin/sh", {"-c", "exec \"$0\" \"$1\" > \"$2\"", start_exe(), c.arg, dir / "help"});
        EXPECT_EQ(to_file.status, c.status) << c.arg;
        EXPECT_EQ(read_file(dir / "help"), c.out) << c.arg;
    }
}
