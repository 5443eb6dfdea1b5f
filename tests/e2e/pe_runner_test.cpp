/* The PE runner on small images of its own (tests/pe/images, built with the
 * cross compiler): static TLS and its callbacks, a relocated image, what the
 * format forbids, every missing import named, what GetProcAddress gives an
 * image; and the message of a start
 * that has no runner beside it. */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "harness.h"

using namespace e2e;

namespace {

/* A PE file's bytes, with the offsets of its headers and a way to patch them. */
struct pe_file {
    std::string bytes;

    uint32_t u32(size_t at) const
    {
        uint32_t v;
        memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    void set_u32(size_t at, uint32_t v) { memcpy(bytes.data() + at, &v, 4); }
    size_t file_header() const { return u32(0x3c) + 4; }
    size_t optional_header() const { return file_header() + 20; }
    size_t directory(int index) const { return optional_header() + 96 + 8 * index; }
    size_t section(int index) const
    {
        uint16_t optional_size;
        memcpy(&optional_size, bytes.data() + file_header() + 16, 2);
        return optional_header() + optional_size + 40 * index;
    }
    uint32_t image_base() const { return u32(optional_header() + 28); }
    /* The file offset of an RVA, through the section table. */
    size_t offset_of(uint32_t rva) const
    {
        uint16_t count;
        memcpy(&count, bytes.data() + file_header() + 2, 2);
        for (int k = 0; k < count; k++) {
            size_t s = section(k);
            if (rva >= u32(s + 12) && rva < u32(s + 12) + u32(s + 16))
                return rva - u32(s + 12) + u32(s + 20);
        }
        ADD_FAILURE() << "no section holds " << rva;
        return 0;
    }
};

struct PeRunner : ::testing::Test {
    temp_dir tmp;

    void SetUp() override
    {
        if (access(pe_runner().c_str(), X_OK))
            GTEST_SKIP() << "the PE runner is not built (it needs a 32-bit compiler: g++-multilib)";
        if (access(image("tls").c_str(), R_OK))
            GTEST_SKIP() << "the test images are not built (they need i686-w64-mingw32-gcc: "
                            "tools/install-deps-test.sh installs it)";
    }
    static std::string image(const std::string &name) { return std::string(PE_TEST_IMAGES) + "/" + name + ".exe"; }
    pe_file load(const std::string &name) const { return {read_file(image(name))}; }
    std::string save(const pe_file &f, const std::string &name) const
    {
        std::string path = tmp / name;
        write_file(path, f.bytes, 0755);
        return path;
    }
    /* tls-high.exe prefers 0xffff0000, and made to reach to the end of the
     * 32-bit space it can never be had (a 32-bit process ends below it). */
    pe_file high_image() const
    {
        pe_file f = load("tls-high");
        EXPECT_EQ(f.image_base(), 0xffff0000u);
        f.set_u32(f.optional_header() + 56, 0x10000); /* SizeOfImage */
        return f;
    }
};

TEST_F(PeRunner, StaticTlsIsTheTemplateCopiedWithItsIndexAndZeroFill)
{
    /* by the runner, and by start through CreateProcessW */
    for (bool through_start : {false, true}) {
        run_result r = through_start ? run_start({"/b", "/wait", "/unix", image("tls")}) : run(pe_runner(), {image("tls")});
        EXPECT_EQ(r.status, 42) << through_start << "\n" << r.err;
        EXPECT_EQ(r.out, "the thread's block\nat its base\n") << through_start;
        EXPECT_EQ(r.err, "") << through_start;
    }
}

TEST_F(PeRunner, ARelocatedImageRunsWithItsAddressesMoved)
{
    /* every absolute address moves by the distance the image did: its code's
     * strings and tables, and the TLS template's pointer, copied after */
    run_result r = run(pe_runner(), {save(high_image(), "high.exe")});
    EXPECT_EQ(r.status, 42) << r.err;
    EXPECT_EQ(r.out, "the thread's block\nrelocated\n");

    /* without base relocations it cannot move: refused */
    pe_file fixed = high_image();
    fixed.set_u32(fixed.directory(5) + 4, 0);
    std::string path = save(fixed, "fixed.exe");
    r = run(pe_runner(), {path});
    EXPECT_EQ(r.status, 126);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "perun: " + path + ": its base address is taken and it has no base relocations\n");
}

TEST_F(PeRunner, TlsCallbacksRunAtAttachAndAtExit)
{
    const std::string calls = "attach first\nattach second\nentry\ndetach first\ndetach second\n";
    /* the entry point returns 3; or calls ExitProcess(4) */
    for (int code : {3, 4}) {
        run_options o;
        if (code == 4)
            o.set_env = {"TLS_EXIT=1"};
        run_result r = run(pe_runner(), {image("tls_callback")}, o);
        EXPECT_EQ(r.status, code) << r.err;
        EXPECT_EQ(r.out, calls) << code;
        r = run_start({"/b", "/wait", "/unix", image("tls_callback")}, o);
        EXPECT_EQ(r.status, code) << r.err;
        EXPECT_EQ(r.out, calls) << code;
    }
}

TEST_F(PeRunner, GetProcAddressGivesWhatTheImportsAreBoundTo)
{
    /* the runtime's functions, and the runner's ends: ucrtbase's exit (6) and ExitProcess (4) */
    for (int code : {6, 4}) {
        run_options o;
        if (code == 4)
            o.set_env = {"EXIT_BY=ExitProcess"};
        for (bool through_start : {false, true}) {
            run_result r = through_start ? run_start({"/b", "/wait", "/unix", image("exports")}, o)
                                         : run(pe_runner(), {image("exports")}, o);
            EXPECT_EQ(r.status, code) << through_start << "\n" << r.err;
            EXPECT_EQ(r.out, "strlen 5\ndetach\n") << code << " " << through_start;
            EXPECT_EQ(r.err, "") << code << " " << through_start;
        }
    }
}

TEST_F(PeRunner, WhatTheFormatForbidsIsRefusedWithTheReason)
{
    pe_file tls = load("tls"), callbacks = load("tls_callback"), high = load("tls-high");
    const size_t text = tls.section(0), data = tls.section(1);
    const size_t callback_list = callbacks.offset_of(
        callbacks.u32(callbacks.offset_of(callbacks.u32(callbacks.directory(9))) + 12) - callbacks.image_base());
    const struct {
        const char *what;
        pe_file &file;
        size_t at;
        uint32_t value;
        const char *message;
    } cases[] = {
        {".text moved by 0x80", tls, text + 12, 0x1080,
         "section 1 lies at 0x1080, not a multiple of the section alignment 0x1000"},
        {"a gap before .data", tls, data + 12, 0x3000, "section 2 does not follow the one before it"},
        {"a section alignment of 0x1800", tls, tls.optional_header() + 32, 0x1800,
         "its section alignment 0x1800 or file alignment 0x200 is no power of two"},
        {"a file alignment of 0x2000", tls, tls.optional_header() + 36, 0x2000,
         "its file alignment 0x2000 is larger than its section alignment 0x1000"},
        {"a size of 0x7001", tls, tls.optional_header() + 56, 0x7001,
         "its size 0x7001 is not a multiple of its section alignment 0x1000"},
        {"data at 0x401 in the file", tls, text + 20, 0x401, "section 1's data in the file is not aligned"},
        {"a size past 4 GiB from its base", high, high.optional_header() + 56, 0x11000,
         "its size or base is out of range"},
        {"the TLS directory outside", tls, tls.directory(9), 0x7ffff000, "its TLS directory lies outside its sections"},
        {"a TLS callback in data", callbacks, callback_list, callbacks.image_base() + 0x2000,
         "TLS callback 1 is not in a code section"},
    };
    for (auto &c : cases) {
        pe_file patched = c.file;
        patched.set_u32(c.at, c.value);
        std::string path = save(patched, "bad.exe");
        run_result r = run(pe_runner(), {path});
        EXPECT_EQ(r.status, 126) << c.what << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err.rfind("perun: " + path + ": ", 0), 0u) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << "\n" << r.err;
    }
}

TEST_F(PeRunner, EveryMissingImportIsNamedByDll)
{
    /* wcslem and NtCurrentTea sort beside wcslen and NtCurrentTeb: refused, not bound to them */
    for (bool through_start : {false, true}) {
        run_result r =
            through_start ? run_start({"/b", "/wait", "/unix", image("missing")}) : run(pe_runner(), {image("missing")});
        EXPECT_EQ(r.status, 126) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string head = "perun: " + image("missing") + ": it imports 6 functions the layer lacks: ";
        ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        ASSERT_EQ(r.err.back(), '\n');
        /* the groups in the order of the image's imports, which is the linker's */
        std::vector<std::string> groups;
        for (size_t at = head.size(), end; at < r.err.size(); at = end + 2) {
            end = r.err.find("; ", at);
            if (end == std::string::npos)
                end = r.err.size() - 1;
            groups.push_back(r.err.substr(at, end - at));
        }
        std::sort(groups.begin(), groups.end());
        EXPECT_EQ(groups, (std::vector<std::string>{"ADVAPI32.dll (not in the layer): RegCloseKey", "KERNEL32.dll: Beep, Sleep",
                                                    "ntdll.dll: NtCurrentTea", "shell32.dll: #680 (by ordinal)",
                                                    "ucrtbase.dll: wcslem"}));
    }
}

TEST_F(PeRunner, StartWithoutARunnerSaysHowToGetOne)
{
    /* the native start alone, as a build without the 32-bit compiler leaves it */
    std::string alone = tmp / "start";
    write_file(alone, read_file(NATIVE_START_EXE), 0755);
    run_result r = run(alone, {"/b", "/wait", "/unix", image("tls")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, start_failure(dos_name(image("tls")) +
                                   " is a Windows program, and the PE runner that runs it (perun) is missing: install "
                                   "the 32-bit compiler (Debian: g++-multilib; tools/install-deps.sh installs it) and "
                                   "build start again."));
    EXPECT_EQ(debug_lines(r.err, "err:process:").size(), 1u) << r.err;
    EXPECT_NE(r.err.find("no PE runner (perun) beside this program"), std::string::npos) << r.err;
}

} // namespace
