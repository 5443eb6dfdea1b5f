/* start.exe, the Windows build, started as a program by start itself (the
 * environment runs its own Windows program through the PE runner), and the
 * runner's refusal of images it cannot run: a message and exit code 126,
 * never a crash. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "harness.h"
#include "help_text.h"

using namespace e2e;

namespace {

struct PeImage : ::testing::Test {
    temp_dir tmp;
    std::string image = read_file(windows_start_exe());

    void SetUp() override
    {
        if (std::string why = why_no_start_exe(); !why.empty())
            GTEST_SKIP() << why;
    }

    uint32_t u32(size_t at) const
    {
        // memcpy because a field may be unaligned. Nothing checks the range: at + 4 must not pass
        // the end of image.
        uint32_t v;
        memcpy(&v, image.data() + at, 4);
        return v;
    }
    /* Offsets in start.exe's headers. */
    size_t file_header() const { return u32(0x3c) + 4; }
    size_t optional_header() const { return file_header() + 20; }
    // 96 is where the data directories start in a 32-bit (PE32) optional header; each entry is 8
    // bytes, its RVA first.
    uint32_t directory_rva(int index) const { return u32(optional_header() + 96 + 8 * index); }
    /* The file offset of an RVA, through the section table. */
    size_t offset_of(uint32_t rva) const
    {
        uint16_t count, optional_size;
        memcpy(&count, image.data() + file_header() + 2, 2);
        memcpy(&optional_size, image.data() + file_header() + 16, 2);
        // The section table follows the optional header, 40 bytes an entry: RVA at 12, raw size at
        // 16, file offset at 20. With 0x1000, 0x200 and 0x400 there, RVA 0x1010 gives 0x410.
        for (size_t s = optional_header() + optional_size, k = 0; k < count; k++, s += 40)
            if (rva >= u32(s + 12) && rva < u32(s + 12) + u32(s + 16))
                return rva - u32(s + 12) + u32(s + 20);
        // In no section's file data. Callers use the result unchecked, so they must pass RVAs that
        // the file backs.
        return 0;
    }
    // Overwrites in place, so the size and all other offsets stay valid.
    std::string patched(size_t at, const std::string &bytes) const
    {
        std::string copy = image;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    }
    // The low n bytes, at most 4, in the host's order: on x86 le(0x8664, 2) is 64 86.
    static std::string le(uint32_t v, size_t n = 4) { return std::string(reinterpret_cast<const char *>(&v), n); }
};

TEST_F(PeImage, StartRunsStartExe)
{
    /* the help text, through CreateProcessW, the runner and the image's string table */
    run_options traced;
    traced.set_env = {"KIVODEBUG=trace+process"};
    run_result r = run_start({"/b", "/wait", "/unix", windows_start_exe(), "/?"}, traced);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, tables::help_text());
    EXPECT_NE(r.err.find("GetBinaryTypeW -> TRUE, type 0, machine 0x14c"), std::string::npos) << r.err; /* SCS_32BIT_BINARY */

    /* start.exe starting the probe gets the exact command line: the arguments arrive whole */
    probe_files p;
    const std::vector<std::string> args = {"a b", "c\"d", "e\\\\", "", "\xff"};
    std::vector<std::string> all = {"/b", "/wait", "/unix", windows_start_exe(), "/b", "/wait", dos_name(probe_exe())};
    all.insert(all.end(), args.begin(), args.end());
    run_options o = p.probe_env({"PROBE_EXIT=5"});
    r = run_start(all, o);
    EXPECT_EQ(r.status, 5) << r.out << r.err;
    auto seen = read_probe(p.report).args();
    ASSERT_FALSE(seen.empty()) << r.err;
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()), args);

    /* an image the runner refuses: the process starts, and the refusal is its exit code */
    std::string bad = tmp / "bad.exe";
    std::string copy = image;
    size_t at = copy.find("LoadStringW");
    ASSERT_NE(at, std::string::npos);
    copy[at + 10] = 'X';
    write_file(bad, copy, 0755);
    r = run_start({"/b", "/wait", "/unix", bad});
    EXPECT_EQ(r.status, 126) << r.out << r.err;
    EXPECT_NE(r.err.find("it imports 1 function the layer lacks: USER32.dll: LoadStringX\n"), std::string::npos) << r.err;
}

TEST_F(PeImage, ALongCommandLineReachesTheProgramWhole)
{
    /* start.exe's command line is longer than the kernel takes as one
     * argument; its child's one argument is just under that */
    probe_files p;
    const std::string arg(131000, 'x');
    run_result r = run_start({"/b", "/wait", "/unix", windows_start_exe(), "/b", "/wait", "/unix", probe_exe(), arg},
                             p.probe_env({"PROBE_EXIT=9"}));
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    auto seen = read_probe(p.report).args();
    ASSERT_EQ(seen.size(), 2u) << r.out << r.err;
    EXPECT_EQ(seen[1], arg);
}

TEST_F(PeImage, APieceOfALongCommandLineNeverEndsInsideACharacter)
{
    /* the runner is given the line in pieces of 32,768 units: an emoji whose
     * two halves stand on either side of that boundary reaches the program
     * whole (the line: start.exe's quoted name, its options, the probe, and
     * the argument, placed so that the pair straddles it, or one unit off) */
    probe_files p;
    const std::string head = '"' + dos_name(windows_start_exe()).append("\" /b /wait /unix ") + probe_exe() + " ";
    ASSERT_LT(head.size(), 4096u);
    for (size_t high_half_at : {32766, 32767, 32768}) {
        std::string arg(high_half_at - head.size() + 6, 'x');
        arg.replace(arg.size() - 6, 6, "\xF0\x9F\x98\x80yz");
        run_result r = run_start({"/b", "/wait", "/unix", windows_start_exe(), "/b", "/wait", "/unix", probe_exe(), arg},
                                 p.probe_env({"PROBE_EXIT=9"}));
        EXPECT_EQ(r.status, 9) << high_half_at << "\n" << r.out << r.err;
        auto seen = read_probe(p.report).args();
        ASSERT_EQ(seen.size(), 2u) << high_half_at << "\n" << r.out << r.err;
        EXPECT_EQ(seen[1], arg) << high_half_at;
    }
}

TEST_F(PeImage, MalformedImagesAreRefused)
{
    const uint32_t imports = directory_rva(1);
    size_t lookup_name = offset_of(u32(offset_of(u32(offset_of(imports)))) + 2);
    const struct {
        const char *what;
        std::string content;
        const char *message;
    } cases[] = {
        {"not a PE image", "MZ" + std::string(300, '\1'), "it is no PE image"},
        {"truncated headers", image.substr(0, 0x90), "it is no PE image"},
        {"sections past the file", image.substr(0, image.size() / 2), "lies past the end of the file"},
        {"another machine", patched(file_header(), le(0x8664, 2)), "another machine"},
        {"a GUI program", patched(optional_header() + 68, le(2, 2)), "a GUI program"},
        {"a DLL", patched(file_header() + 18, le(0x2102, 2)), "a DLL"},
        {"an imported DLL's name out of range", patched(offset_of(imports) + 12, le(0x7fffffff)),
         "the name of an imported DLL lies outside"},
        {"an import name out of range", patched(offset_of(u32(offset_of(imports))), le(0x7ffffff0)),
         "the name of an import from"},
        {"an import the layer lacks", patched(lookup_name, std::string("NoSuchFunction\0", 15)),
         "the layer lacks: KERNEL32.dll: NoSuchFunction\n"},
    };
    std::string bad = tmp / "bad.exe";
    for (auto &c : cases) {
        write_file(bad, c.content, 0755);
        run_result r = run(pe_runner(), {bad, "/?"});
        EXPECT_EQ(r.status, 126) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err.rfind("perun: " + bad + ": ", 0), 0u) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
}

TEST_F(PeImage, RunnerUsageAndMissingFiles)
{
    EXPECT_EQ(run(pe_runner(), {}).status, 2);
    run_result r = run(pe_runner(), {tmp / "missing.exe"});
    EXPECT_EQ(r.status, 127);
    EXPECT_NE(r.err.find("No such file"), std::string::npos) << r.err;
    // A directory exists but cannot be run: 126, not the 127 of a missing file.
    EXPECT_EQ(run(pe_runner(), {tmp.path}).status, 126);
}

} // namespace
