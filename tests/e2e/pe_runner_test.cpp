/* The PE runner on small images of its own (tests/pe/images, built with the
 * cross compiler): static TLS and its callbacks, a relocated image and the
 * base relocations of every x86 type, what the format forbids, every missing
 * import named, what GetProcAddress gives an image, the exit codes a caller
 * can trust, faults said as Windows would, the names an image is given, a
 * large .bss that costs only what is touched; and the message of a start
 * that has no runner beside it. */
#include <gtest/gtest.h>

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

#include "harness.h"

extern char **environ;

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
    /* The section whose range holds at: of RVAs (field 12) or of file offsets
     * (20), the size being its data's; -1 where none does. */
    int section_holding(uint64_t at, size_t field) const
    {
        uint16_t count;
        memcpy(&count, bytes.data() + file_header() + 2, 2);
        for (int k = 0; k < count; k++)
            if (at >= u32(section(k) + field) && at < (uint64_t)u32(section(k) + field) + u32(section(k) + 16))
                return k;
        return -1;
    }
    /* The file offset of an RVA, and the RVA of a file offset, through the section table. */
    size_t offset_of(uint32_t rva) const
    {
        int k = section_holding(rva, 12);
        if (k < 0) {
            ADD_FAILURE() << "no section holds " << rva;
            return 0;
        }
        return rva - u32(section(k) + 12) + u32(section(k) + 20);
    }
    uint32_t rva_of(size_t offset) const
    {
        int k = section_holding(offset, 20);
        if (k < 0) {
            ADD_FAILURE() << "no section holds offset " << offset;
            return 0;
        }
        return (uint32_t)(offset - u32(section(k) + 20) + u32(section(k) + 12));
    }
    /* Appends a block to the base relocations (in the padding of their
     * section, which is made to hold it): entries for one page. */
    void add_relocations(uint32_t page, const std::vector<uint16_t> &entries)
    {
        uint32_t table = u32(directory(5)), size = u32(directory(5) + 4);
        size_t at = offset_of(table) + size;
        std::string block(8 + 2 * entries.size() + (entries.size() % 2 ? 2 : 0), '\0');
        uint32_t block_size = (uint32_t)block.size();
        memcpy(block.data(), &page, 4);
        memcpy(block.data() + 4, &block_size, 4);
        memcpy(block.data() + 8, entries.data(), 2 * entries.size());
        bytes.replace(at, block.size(), block);
        set_u32(directory(5) + 4, size + block_size);
        /* the section's size in memory grows to take it */
        int k = section_holding(table, 12);
        ASSERT_GE(k, 0);
        ASSERT_LE(table - u32(section(k) + 12) + size + block_size, u32(section(k) + 16));
        set_u32(section(k) + 8, u32(section(k) + 16));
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
    /* tls-high.exe (or another -high image) prefers 0xffff0000, and made to
     * reach to the end of the 32-bit space it can never be had (a 32-bit
     * process ends below it). */
    pe_file high_image(const std::string &name = "tls-high") const
    {
        pe_file f = load(name);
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
         "its ImageBase 0xffff0000 and SizeOfImage 0x11000 reach past 4 GiB"},
        {"a size over 256 MiB", tls, tls.optional_header() + 56, 0x10001000,
         "its SizeOfImage 0x10001000 is larger than the 256 MiB (0x10000000) the runner maps"},
        {"a size of 0", tls, tls.optional_header() + 56, 0, "its SizeOfImage is 0"},
        {"a base between 64 KiB", tls, tls.optional_header() + 28, 0x401000,
         "its ImageBase 0x401000 is not a multiple of 64 KiB"},
        /* descriptors that no one would bind: its first call would jump to a name */
        {"an import directory of size 0", tls, tls.directory(1) + 4, 0,
         "its import directory has a size of 0, yet it imports from KERNEL32.dll: nothing would bind those imports"},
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
    /* wcslem and NtCurrentTea sort beside wcslen and NtCurrentTeb: refused, not
     * bound to them; a name longer than any the layer has is named too, cut */
    for (bool through_start : {false, true}) {
        run_result r =
            through_start ? run_start({"/b", "/wait", "/unix", image("missing")}) : run(pe_runner(), {image("missing")});
        EXPECT_EQ(r.status, 126) << r.err;
        EXPECT_EQ(r.out, "");
        const std::string head = "perun: " + image("missing") + ": it imports 7 functions the layer lacks: ";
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
                                                    "ucrtbase.dll: a_name_of_three_hundred_bytes_a_name_of_three_"
                                                    "hu... (a name of 300 bytes), wcslem"}));
    }
}

TEST_F(PeRunner, BaseRelocationsOfEveryX86TypeMoveWhatTheyName)
{
    /* HIGH, LOW and HIGHADJ (its low half, 0x9000, the entry after it) at the
     * words after the marker; applied where the image moves, never read where
     * it does not */
    auto with_relocations = [](pe_file f) {
        size_t marker = f.bytes.find("PRELROCS");
        EXPECT_NE(marker, std::string::npos);
        uint32_t rva = f.rva_of(marker + 8), page = rva & ~0xfffu, at = rva - page;
        std::vector<uint16_t> entries = {(uint16_t)(0x1000 | at), (uint16_t)(0x2000 | (at + 2)),
                                         (uint16_t)(0x4000 | (at + 4)), 0x9000};
        f.add_relocations(page, entries);
        return f;
    };
    for (bool moved : {false, true}) {
        pe_file base = moved ? high_image("relocs-high") : load("relocs");
        const std::string where = moved ? "relocated\n" : "at its base\n";
        std::string path = save(with_relocations(base), "relocs.exe");
        run_result r = run(pe_runner(), {path});
        EXPECT_EQ(r.status, 0) << moved << "\n" << r.err;
        EXPECT_EQ(r.out, "high right\nlow right\nadjusted right\n" + where) << moved;
        EXPECT_EQ(r.err, "");

        /* what a table may hold only where it is never applied: a block of its own */
        const struct {
            const char *what;
            uint32_t page;
            std::vector<uint16_t> entries;
            const char *message;
        } cases[] = {
            {"a type x86 does not define", 0x1000, {0x5000},
             "it must move, and its base relocations hold one of type 5, which x86 does not define"},
            {"a 64-bit address", 0x1000, {0xa000},
             "it must move, and its base relocations hold one of type 10, which x86 does not define"},
            {"a place past the image", 0x7fff0000, {0x3000}, "a base relocation lies outside the image"},
        };
        for (const auto &c : cases) {
            pe_file bad = with_relocations(base);
            bad.add_relocations(c.page, c.entries);
            path = save(bad, "bad.exe");
            r = run(pe_runner(), {path});
            if (!moved) {
                EXPECT_EQ(r.status, 0) << c.what << "\n" << r.err;
                EXPECT_EQ(r.out, "high right\nlow right\nadjusted right\nat its base\n") << c.what;
                continue;
            }
            EXPECT_EQ(r.status, 126) << c.what << "\n" << r.err;
            EXPECT_EQ(r.out, "") << c.what;
            EXPECT_EQ(r.err, "perun: " + path + ": " + c.message + "\n") << c.what;
        }
    }
}

TEST_F(PeRunner, AnExitCodeNeverReadsAsSuccessUnlessItIsOne)
{
    /* the low 8 bits, or 255 where they are all 0: returned, by ExitProcess,
     * by the runtime's exit; from the runner and through start /wait */
    const struct {
        const char *code;
        int status;
    } cases[] = {{"0", 0},     {"3", 3},           {"ff", 255},        {"100", 255},
                 {"101", 1},   {"c0000100", 255},  {"c0000005", 5},    {"ffffffff", 255}};
    for (const auto &c : cases)
        for (const char *by : {"return", "ExitProcess", "exit"})
            for (bool through_start : {false, true}) {
                run_options o;
                o.set_env = {std::string("EXIT_CODE=") + c.code, std::string("EXIT_BY=") + by};
                run_result r = through_start ? run_start({"/b", "/wait", "/unix", image("exit_code")}, o)
                                             : run(pe_runner(), {image("exit_code")}, o);
                EXPECT_EQ(r.status, c.status) << c.code << " " << by << " " << through_start << "\n" << r.err;
                EXPECT_EQ(r.err, "") << c.code << " " << by;
            }
}

TEST_F(PeRunner, AFaultIsSaidAsWindowsWouldAndEndsWithItsCode)
{
    /* the line names the exception, its code, the instruction (where the
     * image said it is) and its module, and what was accessed; the exit
     * status is the code's (its low 8 bits) */
    const std::string path = image("crash");
    const struct {
        const char *crash;
        std::string said; /* after "at ADDRESS" */
        const char *exception;
        int status;
    } cases[] = {
        {"null-write", " in crash.exe, writing 0x00000000", "access violation (0xC0000005)", 5},
        {"null-read", " in crash.exe, reading 0x00000000", "access violation (0xC0000005)", 5},
        {"execute", ", executing 0x00000000", "access violation (0xC0000005)", 5},
        {"int3", " in crash.exe", "breakpoint (0x80000003)", 3},
        {"ud2", " in crash.exe", "illegal instruction (0xC000001D)", 0x1d},
        {"hlt", " in crash.exe", "privileged instruction (0xC0000096)", 0x96},
        {"divide", " in crash.exe", "integer divide by zero (0xC0000094)", 0x94},
        /* where the image does not say: the stack runs out wherever it does, the layer is called */
        {"stack", " in crash.exe", "stack overflow (0xC00000FD)", 0xfd},
        {"layer", " in perun, reading 0x00000000", "access violation (0xC0000005)", 5},
    };
    for (const auto &c : cases)
        for (bool through_start : {false, true}) {
            run_options o;
            o.set_env = {std::string("CRASH=") + c.crash};
            run_result r = through_start ? run_start({"/b", "/wait", "/unix", path}, o) : run(pe_runner(), {path}, o);
            EXPECT_EQ(r.status, c.status) << c.crash << " " << through_start << "\n" << r.err;
            const std::string head = "perun: " + path + ": " + c.exception + " at 0x";
            ASSERT_EQ(r.err.rfind(head, 0), 0u) << c.crash << " " << through_start << "\n" << r.err;
            std::string at = r.err.substr(head.size() - 2, 10);
            EXPECT_EQ(r.err, head + at.substr(2) + c.said + "\n") << c.crash;
            if (r.out.empty()) {
                EXPECT_TRUE(std::string(c.crash) == "stack" || std::string(c.crash) == "layer") << c.crash;
                continue;
            }
            EXPECT_EQ(r.out, "at " + at + "\n") << c.crash << " " << through_start;
        }
}

TEST_F(PeRunner, TheImageIsNamedAsTheKernelFindsIt)
{
    /* its path and its command line's first word name the file that runs: a
     * ".." after a link to a directory is the parent of where the link
     * leads; a link to the image keeps its own name */
    ASSERT_EQ(mkdir((tmp / "real").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tmp / "real/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tmp / "lnkdir").c_str(), 0755), 0);
    ASSERT_EQ(symlink((tmp / "real/sub").c_str(), (tmp / "lnkdir/l").c_str()), 0);
    write_file(tmp / "real/names.exe", read_file(image("names")), 0755);
    ASSERT_EQ(symlink("real/names.exe", (tmp / "link.exe").c_str()), 0);
    const struct {
        const char *given;
        std::string named;
    } cases[] = {
        {"lnkdir/l/../names.exe", tmp / "real/names.exe"},
        {"lnkdir/l/../../real/./names.exe", tmp / "real/names.exe"},
        {"./real/sub/../names.exe", tmp / "real/names.exe"},
        {"link.exe", tmp / "link.exe"},
    };
    run_options o;
    o.cwd = tmp.path;
    for (const auto &c : cases) {
        run_result r = run(pe_runner(), {c.given}, o);
        EXPECT_EQ(r.status, 0) << c.given << "\n" << r.err;
        EXPECT_EQ(r.out, dos_name(c.named) + "\n" + dos_name(c.named) + "\n") << c.given;
    }
}

TEST_F(PeRunner, ALargeBssCostsOnlyThePagesItTouches)
{
    /* 200 MB of .bss, two bytes of it written, against the same program with
     * a page of it: resident at most alike, as on Windows (the peak of each, as
     * wait4 tells it, which counts what the spawning process had too) */
    auto peak_kib = [](const std::string &image_path) {
        std::string runner = pe_runner(), path = image_path;
        char *argv[] = {runner.data(), path.data(), nullptr};
        pid_t pid;
        int status = -1;
        struct rusage usage = {};
        EXPECT_EQ(posix_spawn(&pid, runner.c_str(), nullptr, nullptr, argv, environ), 0);
        EXPECT_EQ(wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << image_path << " " << status;
        return usage.ru_maxrss;
    };
    long small = peak_kib(image("small_bss")), big = peak_kib(image("big_bss"));
    EXPECT_LT(big - small, 16 * 1024) << "KiB more resident for the large .bss: " << big << " against " << small;
}

TEST_F(PeRunner, SectionsThatThePageAlignedFileHoldsAreMappedFromIt)
{
    /* mapped.exe's sections stand at whole pages in its file: each is mapped
     * from it with its protection (its .bss zero pages of no file), and what
     * the program writes into its data is a private copy */
    std::string path = tmp / "mapped.exe", runner = pe_runner();
    write_file(path, read_file(image("mapped")), 0755);
    const std::string before = read_file(path);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char *argv[] = {runner.data(), path.data(), nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, runner.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    /* its first output: it runs, mapped; it cannot end before the pipe is read */
    struct pollfd p = {out[0], POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30000), 1);
    std::map<uint32_t, std::string> mapped; /* start: "perms offset file" */
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream fields(line);
        std::string range, perms, offset, device, inode, file;
        fields >> range >> perms >> offset >> device >> inode >> file;
        uint32_t start = (uint32_t)std::stoul(range.substr(0, range.find('-')), nullptr, 16);
        if (start >= 0x400000 && start < 0x500000)
            mapped[start] = perms + " " + offset + " " + file;
    }
    std::string all;
    char buffer[65536];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;)
        all.append(buffer, (size_t)n);
    close(out[0]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(all.size(), 64u * 4096);
    const struct {
        uint32_t start;
        std::string seen;
    } cases[] = {
        {0x400000, "r--p 00000000 " + path}, /* the headers */
        {0x401000, "r-xp 00001000 " + path}, /* .text */
        {0x402000, "rw-p 00002000 " + path}, /* .data */
        {0x403000, "r--p 00003000 " + path}, /* .rdata */
        {0x404000, "rw-p 00000000 "},        /* .bss, of no file */
        {0x405000, "rw-p 00004000 " + path}, /* .idata, where the runner wrote the addresses */
        {0x406000, "r--p 00005000 " + path}, /* .reloc */
    };
    for (const auto &c : cases)
        EXPECT_EQ(mapped[c.start], c.seen) << std::hex << c.start;
    EXPECT_EQ(read_file(path), before) << "the program's writes reached its file";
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
