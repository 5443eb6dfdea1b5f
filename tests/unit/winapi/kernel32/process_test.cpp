/* CreateProcessW against its Windows contract: failures and their errors, the
 * command line, the search for a bare name; and ExitProcess. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "base/text.h"
#include "child_processes.h"
#include "scratch_files.h"

namespace {

// Copies the file byte for byte: binary mode and the stream buffer keep NULs, which an executable
// is full of. A file that cannot be opened gives an empty string, not an error.
std::string read_file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    return all.str();
}

TEST(CreateProcess, FailsWithTheMappedError)
{
    scratch_dir d;
    // Mode 0755 lets the file pass the permission check, so that only its 102 bytes, which are no
    // program, can be the reason for the refusal.
    std::string bad = d.file("bad.exe", "MZ" + std::string(100, 'x'), 0755);
    // The reverse case: a proper script line, but no execute bit.
    std::string noexec = d.file("noexec", "#!/bin/sh\n", 0644);
    std::string lost = d.file("lost", "#!/nonexistent/sh\n", 0755);
    // A chain of two: this script's interpreter is the script above, which exists and is
    // executable, but whose own interpreter is missing.
    std::string lost_behind = d.file("lost-behind", "#!" + lost + "\n", 0755);
    // Only blanks follow the "#!", so the line names no interpreter at all.
    std::string nameless = d.file("nameless", "#!  \n", 0755);
    // The interpreter named here exists but is a directory, hence "access denied" and not "bad
    // format" in the table.
    std::string directory = d.file("directory", "#!/tmp\n", 0755);
    const struct {
        std::u16string app;
        DWORD flags;
        std::u16string dir;
        DWORD error;
    } cases[] = {
        {z_form(d.path + "/missing"), 0, u"", ERROR_FILE_NOT_FOUND},
        {z_form(d.path + "/nodir/missing"), 0, u"", ERROR_PATH_NOT_FOUND},
        {z_form(bad), 0, u"", ERROR_BAD_EXE_FORMAT},
        {z_form(noexec), 0, u"", ERROR_ACCESS_DENIED},
        {z_form(lost), 0, u"", ERROR_BAD_EXE_FORMAT}, /* it exists: its interpreter does not */
        {z_form(lost_behind), 0, u"", ERROR_BAD_EXE_FORMAT}, /* nor that of its interpreter */
        {z_form(nameless), 0, u"", ERROR_BAD_EXE_FORMAT},
        {z_form(directory), 0, u"", ERROR_ACCESS_DENIED},
        {z_form(d.path), 0, u"", ERROR_ACCESS_DENIED},
        {u"Z:\\bin\\true", 0, z_form(d.path + "/nowhere"), ERROR_DIRECTORY},
        {u"Z:\\bin\\true", 0, z_form(bad), ERROR_DIRECTORY},
        {u"Z:\\bin\\true", CREATE_SUSPENDED, u"", ERROR_NOT_SUPPORTED},
    };
    for (auto &c : cases) {
        // An empty dir in the table stands for no directory argument: it is passed as a null
        // pointer, not as an empty string.
        started s = create(c.app, u"\"x\" ", c.flags, c.dir.empty() ? nullptr : c.dir.c_str());
        EXPECT_FALSE(s.ok) << kivo::utf16_to_utf8(c.app);
        EXPECT_EQ(s.error, c.error) << kivo::utf16_to_utf8(c.app);
    }
    /* the kernel's limits on arguments: 128 KiB for one, and for all a quarter of the stack's limit, at
     * most 6 MiB */
    std::u16string many(8 * 1024 * 1024, u'a');
    // Blanks at 0, 60000, 120000 and so on leave arguments of at most 59,999 letters, each well
    // below the limit for one. So it is the 8 MiB total that has to be refused. The blank at 0
    // also parts the "x" put in front from the first argument.
    for (size_t i = 0; i < many.size(); i += 60000)
        many[i] = u' ';
    // The first line breaks the limit for one argument: 131,072 letters and the closing NUL are
    // one byte more than 128 KiB. The second breaks only the limit for all.
    for (const std::u16string &args : {u"x " + std::u16string(128 * 1024, u'a'), u"x" + many}) {
        started s = create(u"Z:\\bin\\true", args);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.error, (DWORD)ERROR_FILENAME_EXCED_RANGE) << args.size();
    }
}

/* What only the exec can refuse (a program being written) is known when the
 * child is let go: it ends with 127, as under a shell. */
TEST(CreateProcess, AnExecRefusedAtTheVerdictEndsTheProcess)
{
    scratch_dir d;
    std::string busy = d.file("busy", read_file_bytes("/bin/true"), 0755);
    // The kernel refuses to execute a file that is open for writing. The descriptor therefore has
    // to stay open until the exit code is in; closed sooner, the copy of true could run and end
    // with 0.
    int writer = open(busy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    started s = create(z_form(busy), u"busy");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(wait_code(s.pi.hProcess), 127u);
    close(writer);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);
}

TEST(CreateProcess, ChecksTheForcedMachine)
{
    SIZE_T size = 256;
    std::vector<char> block(size);
    // The list is only a view of block's bytes, so block has to live until the last call that is
    // given the list.
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(block.data());
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
#if defined(__x86_64__)
    // Whichever machine the tests are built for, the other one is asked for, so the system's own
    // true cannot match.
    USHORT machine = IMAGE_FILE_MACHINE_ARM64;
#else
    USHORT machine = IMAGE_FILE_MACHINE_AMD64;
#endif
    ASSERT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, sizeof(machine),
                                          nullptr, nullptr));
    started s = create(u"Z:\\bin\\true", u"true", 0, nullptr, list);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.error, (DWORD)ERROR_EXE_MACHINE_TYPE_MISMATCH);

    STARTUPINFOW short_si = {};
    // The flag below promises the extended structure, but cb gives the size of the plain one. That
    // contradiction alone has to fail the call, as the program and its command line are good.
    short_si.cb = sizeof(short_si);
    PROCESS_INFORMATION pi;
    // An array and not a literal, because CreateProcessW takes its command line as writable
    // memory.
    WCHAR cmd[] = u"true";
    EXPECT_FALSE(CreateProcessW(u"Z:\\bin\\true", cmd, nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                                nullptr, nullptr, &short_si, &pi));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
}

TEST(CreateProcess, SplitsTheCommandLineAndFindsABareName)
{
    scratch_dir d;
    std::string out = d.path + "/out";
    /* no application name: the first token is looked up along PATH */
    started s = create(u"", u"sh -c \"printf '%s|' \\\"$0\\\" \\\"$@\\\" >" + kivo::utf8_to_utf16(out) +
                                u"\" \"a b\" c\\\\\\\"d \"\"");
    ASSERT_TRUE(s.ok) << s.error;
    // The wait comes before the file is read: only when the shell has ended is its output
    // complete.
    EXPECT_EQ(wait_code(s.pi.hProcess), 0u);
    std::ifstream f(out);
    std::string seen((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // After the script, sh takes "a b" as $0 and the rest as $@. In the third word three
    // backslashes and a quote become one backslash and a quote, and the final pair of quotes is an
    // empty argument, which prints nothing but its bar.
    EXPECT_EQ(seen, "a b|c\\\"d||");
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);
}

/* A bare name is looked for along PATH in its absolute entries only, by
 * CreateProcessW and by ShellExecuteExW alike; without PATH in the default
 * directories. */
TEST(CreateProcess, BareNamesFollowOnlyAbsolutePathEntries)
{
    scratch_dir d;
    mkdir((d.path + "/bin").c_str(), 0755);
    d.file("bin/kivo-tool", "#!/bin/sh\nexit 5\n", 0755);
    char old_cwd[4096];
    ASSERT_TRUE(getcwd(old_cwd, sizeof(old_cwd)));
    // From here the relative entry "bin" really leads to kivo-tool, so a search that followed
    // relative entries would find it and fail the cases below.
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    const char *old_path = getenv("PATH");
    // A copy, since the setenv calls below may invalidate what getenv returned. Afterwards
    // old_path only tells whether PATH was set at all.
    std::string saved = old_path ? old_path : "";

    struct {
        const char *path; /* NULL: unset */
        const char16_t *name;
        bool found;
        DWORD code;
    } cases[] = {
        {"bin", u"kivo-tool", false, 0},           /* relative: would depend on the current directory */
        {":bin:", u"kivo-tool", false, 0},         /* empty entries likewise */
        {"", u"kivo-tool", false, 0},
        {nullptr, u"sh", true, 4},                 /* the default directories */
        {nullptr, u"kivo-tool", false, 0},
    };
    std::string absolute = d.path + "/bin";
    for (auto &c : cases) {
        if (c.path)
            setenv("PATH", c.path, 1);
        else
            unsetenv("PATH");
        // Only the cases that find sh get arguments; "exit 4" then proves that the shell really
        // ran.
        std::u16string cmdline = std::u16string(c.name) + (c.found ? u" -c \"exit 4\"" : u"");
        started s = create(u"", cmdline);
        EXPECT_EQ(s.ok, c.found) << (c.path ? c.path : "(unset)");
        if (s.ok) {
            EXPECT_EQ(wait_code(s.pi.hProcess), c.code);
            CloseHandle(s.pi.hThread);
            CloseHandle(s.pi.hProcess);
        } else
            EXPECT_EQ(s.error, (DWORD)ERROR_FILE_NOT_FOUND);

        SHELLEXECUTEINFOW sei = {};
        sei.cbSize = sizeof(sei);
        // The first flag asks for the process handle, which the wait below needs; the second keeps
        // a failure from showing a message to the user.
        sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        sei.lpFile = c.name;
        sei.lpParameters = c.found ? u"-c \"exit 4\"" : nullptr;
        EXPECT_EQ(ShellExecuteExW(&sei), c.found) << (c.path ? c.path : "(unset)");
        // The structure was zeroed, so a launch that failed leaves the handle null and goes to the
        // error check.
        if (sei.hProcess) {
            EXPECT_EQ(wait_code(sei.hProcess), c.code);
            CloseHandle(sei.hProcess);
        } else
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    }
    // The counterpart: the same directory as an absolute entry is searched, and the tool's own
    // code 5 comes back.
    setenv("PATH", absolute.c_str(), 1);
    started s = create(u"", u"kivo-tool");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(wait_code(s.pi.hProcess), 5u);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);

    // PATH and the current directory belong to the whole process, so later tests would see the
    // changes. An unset PATH is unset again, not left empty.
    if (old_path)
        setenv("PATH", saved.c_str(), 1);
    else
        unsetenv("PATH");
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(ExitProcess, FlushesAndKeepsTheLowBits)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Empties the parent's buffers before the fork; otherwise the child would inherit pending
    // output and write it a second time when it flushes.
    fflush(NULL);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 1);
        // No newline and no fflush: the text waits in the child's buffer, and reaches the pipe
        // only if ExitProcess flushes it.
        printf("flushed");
        ExitProcess(300);
    }
    // With the parent's write end closed, a child that writes nothing gives read an end of file
    // instead of a wait without end.
    close(fds[1]);
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof(buf));
    close(fds[0]);
    int status;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 300 is 256 + 44, so the status is 44.
    EXPECT_EQ(WEXITSTATUS(status), 300 & 0xff);
    EXPECT_EQ(std::string(buf, n > 0 ? (size_t)n : 0), "flushed");
}

} // namespace
