/* kernel32's process functions against their Windows contracts: binary types,
 * attribute lists, CreateProcessW's failures, waiting and exit codes, jobs. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>
#include <shellapi.h>

#include "base/text.h"

namespace {

std::u16string dos(const std::string &unix_path)
{
    std::u16string s = u"Z:" + kivo::utf8_to_utf16(unix_path);
    for (auto &c : s)
        if (c == u'/')
            c = u'\\';
    return s;
}

struct scratch_dir {
    scratch_dir()
    {
        char tmpl[] = "/tmp/layer-process-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~scratch_dir()
    {
        std::string cmd = "rm -rf '" + path + "'";
        if (system(cmd.c_str())) {
        }
    }
    std::string file(const std::string &name, const std::string &content, mode_t mode)
    {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << content;
        chmod(p.c_str(), mode);
        return p;
    }
    std::string path;
};

std::string read_file_bytes(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream all;
    all << f.rdbuf();
    return all.str();
}

std::string elf_header(unsigned char cls, unsigned type, unsigned machine)
{
    std::string h(64, '\0');
    memcpy(&h[0], "\177ELF", 4);
    h[4] = (char)cls;
    h[5] = 1; /* little endian */
    h[16] = (char)type;
    h[18] = (char)(machine & 0xff);
    h[19] = (char)(machine >> 8);
    return h;
}

std::string pe_image(unsigned machine, unsigned magic, unsigned characteristics)
{
    std::string h(0x80 + 26, '\0');
    h[0] = 'M';
    h[1] = 'Z';
    h[0x3c] = (char)0x80;
    memcpy(&h[0x80], "PE\0\0", 4);
    h[0x84] = (char)(machine & 0xff);
    h[0x85] = (char)(machine >> 8);
    h[0x80 + 22] = (char)(characteristics & 0xff);
    h[0x80 + 23] = (char)(characteristics >> 8);
    h[0x80 + 24] = (char)(magic & 0xff);
    h[0x80 + 25] = (char)(magic >> 8);
    return h;
}

TEST(GetBinaryType, TellsProgramsFromEverythingElse)
{
    scratch_dir d;
    std::string ne(0x80 + 26, '\0');
    ne[0] = 'M', ne[1] = 'Z', ne[0x3c] = (char)0x80, ne[0x80] = 'N', ne[0x81] = 'E';
    const struct {
        std::string name, content;
        mode_t mode;
        BOOL ok;
        DWORD type_or_error;
    } cases[] = {
        {"elf64", elf_header(2, 3, 62), 0755, TRUE, SCS_64BIT_BINARY},
        {"elf32", elf_header(1, 2, 3), 0644, TRUE, SCS_32BIT_BINARY},
        {"object.o", elf_header(2, 1, 62), 0755, FALSE, ERROR_BAD_EXE_FORMAT},
        {"pe32.exe", pe_image(0x14c, 0x10b, 0x0102), 0644, TRUE, SCS_32BIT_BINARY},
        {"pe64.exe", pe_image(0x8664, 0x20b, 0x0022), 0644, TRUE, SCS_64BIT_BINARY},
        {"lib.dll", pe_image(0x8664, 0x20b, 0x2022), 0644, FALSE, ERROR_BAD_EXE_FORMAT},
        {"dos.exe", "MZ" + std::string(100, 'x'), 0644, TRUE, SCS_DOS_BINARY},
        {"win16.exe", ne, 0644, TRUE, SCS_WOW_BINARY},
        {"script", "#!/bin/sh\nexit 0\n", 0755, TRUE, SCS_64BIT_BINARY},
        {"script-no-x", "#!/bin/sh\nexit 0\n", 0644, FALSE, ERROR_BAD_EXE_FORMAT},
        {"script-lost", "#! /nonexistent/sh\n", 0755, TRUE, SCS_POSIX_BINARY},
        {"notes.txt", "just text\n", 0755, FALSE, ERROR_BAD_EXE_FORMAT},
        {"empty", "", 0755, FALSE, ERROR_BAD_EXE_FORMAT},
    };
    for (auto &c : cases) {
        std::u16string name = dos(d.file(c.name, c.content, c.mode));
        DWORD type = 0xdead;
        SetLastError(0);
        BOOL ok = GetBinaryTypeW(name.c_str(), &type);
        EXPECT_EQ(ok, c.ok) << c.name;
        EXPECT_EQ(ok ? type : GetLastError(), c.type_or_error) << c.name;
    }
    DWORD type;
    EXPECT_FALSE(GetBinaryTypeW(dos(d.path).c_str(), &type));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    EXPECT_FALSE(GetBinaryTypeW(dos(d.path + "/missing").c_str(), &type));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(GetBinaryTypeW(dos(d.path + "/nodir/missing").c_str(), &type));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_PATH_NOT_FOUND);
}

TEST(ProcThreadAttributeList, KeepsTheSizeQueryContract)
{
    SIZE_T size = 0;
    EXPECT_FALSE(InitializeProcThreadAttributeList(nullptr, 1, 0, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(block.data());
    SIZE_T small = size - 1;
    EXPECT_FALSE(InitializeProcThreadAttributeList(list, 1, 0, &small));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, size);
    EXPECT_FALSE(InitializeProcThreadAttributeList(list, 1, 1, &size));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));

    USHORT machine = IMAGE_FILE_MACHINE_AMD64;
    DWORD wide = machine;
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &wide, sizeof(wide), nullptr,
                                           nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, 0x20000, &machine, sizeof(machine), nullptr, nullptr));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    EXPECT_TRUE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, sizeof(machine),
                                          nullptr, nullptr));
    EXPECT_FALSE(UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &machine, sizeof(machine),
                                           nullptr, nullptr));
    DeleteProcThreadAttributeList(list);
}

struct started {
    BOOL ok;
    DWORD error;
    PROCESS_INFORMATION pi;
};

started create(const std::u16string &app, std::u16string cmdline, DWORD flags = 0, const WCHAR *dir = nullptr,
               LPPROC_THREAD_ATTRIBUTE_LIST list = nullptr)
{
    STARTUPINFOEXW si = {};
    si.StartupInfo.cb = list ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
    si.lpAttributeList = list;
    started s = {};
    SetLastError(0);
    s.ok = CreateProcessW(app.empty() ? nullptr : app.c_str(), cmdline.data(), nullptr, nullptr, FALSE,
                          flags | (list ? EXTENDED_STARTUPINFO_PRESENT : 0), nullptr, dir, &si.StartupInfo, &s.pi);
    s.error = GetLastError();
    return s;
}

DWORD wait_code(HANDLE process)
{
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0xdead;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

TEST(CreateProcess, FailsWithTheMappedError)
{
    scratch_dir d;
    std::string bad = d.file("bad.exe", "MZ" + std::string(100, 'x'), 0755);
    std::string noexec = d.file("noexec", "#!/bin/sh\n", 0644);
    std::string lost = d.file("lost", "#!/nonexistent/sh\n", 0755);
    std::string lost_behind = d.file("lost-behind", "#!" + lost + "\n", 0755);
    std::string nameless = d.file("nameless", "#!  \n", 0755);
    std::string directory = d.file("directory", "#!/tmp\n", 0755);
    const struct {
        std::u16string app;
        DWORD flags;
        std::u16string dir;
        DWORD error;
    } cases[] = {
        {dos(d.path + "/missing"), 0, u"", ERROR_FILE_NOT_FOUND},
        {dos(d.path + "/nodir/missing"), 0, u"", ERROR_PATH_NOT_FOUND},
        {dos(bad), 0, u"", ERROR_BAD_EXE_FORMAT},
        {dos(noexec), 0, u"", ERROR_ACCESS_DENIED},
        {dos(lost), 0, u"", ERROR_BAD_EXE_FORMAT}, /* it exists: its interpreter does not */
        {dos(lost_behind), 0, u"", ERROR_BAD_EXE_FORMAT}, /* nor that of its interpreter */
        {dos(nameless), 0, u"", ERROR_BAD_EXE_FORMAT},
        {dos(directory), 0, u"", ERROR_ACCESS_DENIED},
        {dos(d.path), 0, u"", ERROR_ACCESS_DENIED},
        {u"Z:\\bin\\true", 0, dos(d.path + "/nowhere"), ERROR_DIRECTORY},
        {u"Z:\\bin\\true", 0, dos(bad), ERROR_DIRECTORY},
        {u"Z:\\bin\\true", CREATE_SUSPENDED, u"", ERROR_NOT_SUPPORTED},
    };
    for (auto &c : cases) {
        started s = create(c.app, u"\"x\" ", c.flags, c.dir.empty() ? nullptr : c.dir.c_str());
        EXPECT_FALSE(s.ok) << kivo::utf16_to_utf8(c.app);
        EXPECT_EQ(s.error, c.error) << kivo::utf16_to_utf8(c.app);
    }
    /* the kernel's limits on arguments: 128 KiB for one, and for all a quarter of the stack's limit, at
     * most 6 MiB */
    std::u16string many(8 * 1024 * 1024, u'a');
    for (size_t i = 0; i < many.size(); i += 60000)
        many[i] = u' ';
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
    int writer = open(busy.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    started s = create(dos(busy), u"busy");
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
    auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(block.data());
    ASSERT_TRUE(InitializeProcThreadAttributeList(list, 1, 0, &size));
#if defined(__x86_64__)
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
    short_si.cb = sizeof(short_si);
    PROCESS_INFORMATION pi;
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
    EXPECT_EQ(wait_code(s.pi.hProcess), 0u);
    std::ifstream f(out);
    std::string seen((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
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
    ASSERT_EQ(chdir(d.path.c_str()), 0);
    const char *old_path = getenv("PATH");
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
        sei.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
        sei.lpFile = c.name;
        sei.lpParameters = c.found ? u"-c \"exit 4\"" : nullptr;
        EXPECT_EQ(ShellExecuteExW(&sei), c.found) << (c.path ? c.path : "(unset)");
        if (sei.hProcess) {
            EXPECT_EQ(wait_code(sei.hProcess), c.code);
            CloseHandle(sei.hProcess);
        } else
            EXPECT_EQ(GetLastError(), (DWORD)ERROR_FILE_NOT_FOUND);
    }
    setenv("PATH", absolute.c_str(), 1);
    started s = create(u"", u"kivo-tool");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_EQ(wait_code(s.pi.hProcess), 5u);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);

    if (old_path)
        setenv("PATH", saved.c_str(), 1);
    else
        unsetenv("PATH");
    ASSERT_EQ(chdir(old_cwd), 0);
}

TEST(WaitAndExitCode, FollowTheChildsLife)
{
    started s = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(s.ok) << s.error;
    EXPECT_NE(s.pi.dwProcessId, 0u);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(s.pi.hProcess, &code));
    EXPECT_EQ(code, (DWORD)STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(s.pi.hThread, 50), (DWORD)WAIT_TIMEOUT);
    kill((pid_t)s.pi.dwProcessId, SIGTERM);
    EXPECT_EQ(wait_code(s.pi.hThread), 128u + SIGTERM);
    EXPECT_EQ(wait_code(s.pi.hProcess), 128u + SIGTERM);
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 0), (DWORD)WAIT_OBJECT_0);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);

    s = create(u"Z:\\bin\\sh", u"sh -c \"exit 7\"");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(wait_code(s.pi.hProcess), 7u);
    CloseHandle(s.pi.hProcess);
    EXPECT_EQ(WaitForSingleObject(s.pi.hThread, 0), (DWORD)WAIT_OBJECT_0) << "the thread outlives its process handle";
    CloseHandle(s.pi.hThread);

    EXPECT_EQ(WaitForSingleObject(nullptr, 0), (DWORD)WAIT_FAILED);
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
}

TEST(Jobs, CheckSizesAndKillOnClose)
{
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_NE(job, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info) - 1));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectBasicLimitInformation, &info, sizeof(info)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_BAD_LENGTH);
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectBasicLimitInformation, &info.BasicLimitInformation,
                                         sizeof(info.BasicLimitInformation)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER) << "kill on close is an extended limit";
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION memory = {};
    memory.BasicLimitInformation.LimitFlags = 0x100; /* JOB_OBJECT_LIMIT_JOB_MEMORY */
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &memory, sizeof(memory)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info)));

    started s = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(s.ok);
    EXPECT_TRUE(AssignProcessToJobObject(job, s.pi.hProcess));
    EXPECT_TRUE(AssignProcessToJobObject(job, s.pi.hProcess));
    HANDLE other = CreateJobObjectA(nullptr, nullptr);
    EXPECT_FALSE(AssignProcessToJobObject(other, s.pi.hProcess));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_ACCESS_DENIED);
    CloseHandle(other);
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    CloseHandle(job); /* the last handle: the member dies */
    EXPECT_EQ(WaitForSingleObject(s.pi.hProcess, 5000), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(s.pi.hProcess, &code);
    EXPECT_EQ(code, 128u + SIGKILL);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);
}

std::string status_line(DWORD pid, const std::string &name)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(name.size() + 2);
    return "";
}

void end(started &s)
{
    kill((pid_t)s.pi.dwProcessId, SIGKILL);
    WaitForSingleObject(s.pi.hProcess, INFINITE);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);
}

/* A member executes tied to us, with nothing attached to it; as such it
 * cannot be let go. One that runs before kill-on-close is asked for is
 * guarded by a watchdog, which taking kill-on-close away stops. */
TEST(Jobs, KillOnCloseTakenAwayLetsGoWhatCanBeLetGo)
{
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION kill = {}, keep = {};
    kill.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;

    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &kill, sizeof(kill)));
    started tied = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(tied.ok);
    ASSERT_TRUE(AssignProcessToJobObject(job, tied.pi.hProcess));
    EXPECT_EQ(status_line(tied.pi.dwProcessId, "TracerPid"), "0");
    EXPECT_FALSE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &keep, sizeof(keep)));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_NOT_SUPPORTED);
    CloseHandle(job);
    EXPECT_EQ(WaitForSingleObject(tied.pi.hProcess, 5000), (DWORD)WAIT_OBJECT_0) << "kill-on-close was kept";

    job = CreateJobObjectA(nullptr, nullptr);
    started watched = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(watched.ok);
    ASSERT_TRUE(AssignProcessToJobObject(job, watched.pi.hProcess));
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &kill, sizeof(kill)));
    ASSERT_TRUE(SetInformationJobObject(job, JobObjectExtendedLimitInformation, &keep, sizeof(keep)));
    CloseHandle(job);
    EXPECT_EQ(WaitForSingleObject(watched.pi.hProcess, 300), (DWORD)WAIT_TIMEOUT) << "the job killed a member it let go";
    end(tied);
    end(watched);
}

bool blocked(int sig)
{
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    return sigismember(&mask, sig);
}

/* From CreateProcessW until the child is in a job, waited for or closed, the
 * signals that would end us wait; the caller's own mask is kept apart. */
TEST(SignalWindow, HoldsTheEndingSignalsUntilTheChildIsInAJobWaitedForOrClosed)
{
    sigset_t hup, before;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &hup, &before); /* the caller's own */
    ASSERT_FALSE(blocked(SIGTERM));

    started a = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(blocked(SIGTERM) && blocked(SIGINT));
    started b = create(u"Z:\\bin\\sleep", u"sleep 30");
    ASSERT_TRUE(b.ok);
    HANDLE job = CreateJobObjectA(nullptr, nullptr);
    EXPECT_TRUE(AssignProcessToJobObject(job, a.pi.hProcess));
    EXPECT_TRUE(blocked(SIGTERM)) << "b is not in a job yet";
    EXPECT_EQ(WaitForSingleObject(b.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT);
    EXPECT_EQ(status_line(b.pi.dwProcessId, "SigBlk"), "0000000000000001") << "only the caller's SIGHUP";
    EXPECT_FALSE(blocked(SIGTERM) || blocked(SIGINT));
    EXPECT_TRUE(blocked(SIGHUP)) << "the caller's own block was lifted";
    end(a);
    end(b);
    CloseHandle(job);

    started c = create(u"Z:\\bin\\true", u"true");
    ASSERT_TRUE(c.ok);
    EXPECT_TRUE(blocked(SIGTERM));
    CloseHandle(c.pi.hThread);
    EXPECT_TRUE(blocked(SIGTERM)) << "the process handle is still open";
    CloseHandle(c.pi.hProcess);
    EXPECT_FALSE(blocked(SIGTERM));

    started failed = create(u"Z:\\kivo\\no\\such", u"x");
    EXPECT_FALSE(failed.ok);
    EXPECT_FALSE(blocked(SIGTERM));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

TEST(ConsoleCtrl, IgnoresSigintOnlyForTheNullRoutine)
{
    struct sigaction old;
    sigaction(SIGINT, nullptr, &old);
    EXPECT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
    struct sigaction now;
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL);
    EXPECT_FALSE(SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE));
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_CALL_NOT_IMPLEMENTED);
    sigaction(SIGINT, &old, nullptr);
}

} // namespace
