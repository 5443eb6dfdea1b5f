/* A program that exists but whose interpreter does not: a #! script naming
 * a missing program, an ELF image whose loader is missing. start reports a
 * bad executable format (the file is there), and an err line, at the default
 * level, names what is missing. */
#include <gtest/gtest.h>

#include "harness.h"

using namespace e2e;

namespace {

struct Interpreter : ::testing::Test, probe_files {};

TEST_F(Interpreter, MissingIsABadExecutableFormatAndNamed)
{
    /* the probe with its loader's name changed to one of the same length that does not exist */
    std::string image = read_file(probe_exe());
    const std::string loader = "/lib64/ld-linux-x86-64.so.2", missing = "/lib64/ld-kivo-xx-64.so.2";
    size_t at = image.find(loader);
    ASSERT_NE(at, std::string::npos) << "the probe names no loader " << loader;
    image.replace(at, loader.size(), missing + '\0');

    const struct {
        const char *name;
        std::string content;
        std::string interpreter;
    } cases[] = {
        {"script", "#!/kivo/no/such/shell -e\necho\n", "/kivo/no/such/shell"},
        {"image", image, missing},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = tmp / c.name;
        write_file(file, c.content, 0755);
        run_result r = run_start({"/wait", dos_name(file)}, probe_env());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, start_failure("Bad EXE format for " + dos_name(file) + "."));
        std::vector<std::string> warnings = debug_lines(r.err, "err:process:");
        ASSERT_EQ(warnings.size(), 1u) << r.err;
        EXPECT_NE(warnings[0].find(c.interpreter), std::string::npos) << warnings[0];
        EXPECT_NE(warnings[0].find(file), std::string::npos) << warnings[0];
        EXPECT_FALSE(reported()) << "nothing ran";
    }
}

} // namespace
