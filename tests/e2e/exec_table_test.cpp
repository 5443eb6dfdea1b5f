/* What the kernel refuses, start refuses, and nothing it runs: a table of
 * files, each executed for real (execve in a child of the test, with the
 * arguments, environment, user and stack limit that start's child gets) and
 * started by start, with and without /wait. Where execve runs the file, start
 * runs it; where it refuses, start fails with 1: before CreateProcessW
 * returns, with the Windows text of the refusal, or, for what only the exec
 * can tell, with an err line that names the program and the cause. With a
 * handler of binfmt_misc registered, what it takes goes to the kernel. */
#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "harness.h"
#include "real_exec.h"

using namespace e2e;

namespace {

const int user = 65534;

/* A minimal ELF32 image for a machine: one segment whose code ends the program (int 0x80, exit 0). */
std::string elf32_image(unsigned machine)
{
    static const char exit0[] = "\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80";
    const std::string code(exit0, sizeof(exit0) - 1);
    const uint32_t base = 0x08048000, entry = base + 84, size = 84 + (uint32_t)code.size();
    std::string h(84, '\0');
    memcpy(&h[0], "\177ELF\1\1\1", 7);
    auto put16 = [&](size_t at, uint16_t v) { memcpy(&h[at], &v, 2); };
    auto put32 = [&](size_t at, uint32_t v) { memcpy(&h[at], &v, 4); };
    put16(16, 2), put16(18, (uint16_t)machine), put32(20, 1), put32(24, entry), put32(28, 52);
    put16(40, 52), put16(42, 32), put16(44, 1);
    put32(52, 1), put32(60, base), put32(64, base), put32(68, size), put32(72, size), put32(76, 5), put32(80, 0x1000);
    return h + code;
}

/* /bin/true with its e_machine or its loader changed. */
std::string true_for_machine(uint16_t machine)
{
    std::string image = read_file("/bin/true");
    memcpy(&image[18], &machine, 2);
    return image;
}

std::string true_with_loader(const std::string &loader)
{
    std::string image = read_file("/bin/true");
    const std::string own = "/lib64/ld-linux-x86-64.so.2";
    size_t at = image.find(own + '\0');
    if (at == std::string::npos || loader.size() > own.size())
        return "";
    image.replace(at, own.size(), loader + std::string(own.size() - loader.size(), '\0'));
    return image;
}

/* A chain of n #! scripts, the last run by /bin/true; the first's path. */
std::string chain_of(const temp_dir &dir, int n)
{
    std::string next = "/bin/true";
    for (int i = n; i >= 1; i--) {
        std::string script = dir / ("chain" + std::to_string(n) + "-" + std::to_string(i));
        write_file(script, "#!" + next + "\n", 0755);
        next = script;
    }
    return next;
}

struct exec_setting {
    int uid = -1;            /* run as this user (-1: the test's) */
    unsigned stack_kib = 0;  /* the stack limit, which sets the arguments' room (0: as it is) */
};

/* The room execve gives arguments and environment under the stack limit (bprm_stack_limits). */
unsigned long long argument_limit(unsigned stack_kib)
{
    unsigned long long limit = 6ULL << 20, stack = stack_kib * 1024ULL;
    if (!stack_kib) {
        struct rlimit r;
        getrlimit(RLIMIT_STACK, &r);
        stack = r.rlim_cur;
    }
    if (stack != RLIM_INFINITY && stack / 4 < limit)
        limit = stack / 4;
    return limit < 128 * 1024 ? 128 * 1024 : limit;
}

/* What execve of path with argv (argv[0] the path) and an empty environment says, as the setting says. */
int real_exec(const std::string &path, const std::vector<std::string> &args, const exec_setting &s)
{
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), args.begin(), args.end());
    return tables::real_exec(path, argv, {}, [&] {
        if (s.stack_kib) {
            struct rlimit r = {s.stack_kib * 1024UL, s.stack_kib * 1024UL};
            setrlimit(RLIMIT_STACK, &r);
        }
        return s.uid < 0 || !(setgroups(0, nullptr) || setresgid(s.uid, s.uid, s.uid) || setresuid(s.uid, s.uid, s.uid));
    });
}

/* start with options, the file's DOS name and args, an empty environment, as the setting says. */
run_result start_with(const std::vector<std::string> &options, const std::string &path,
                      const std::vector<std::string> &args, const exec_setting &s)
{
    std::string script = (s.stack_kib ? "ulimit -s " + std::to_string(s.stack_kib) + " && " : std::string()) +
                         "exec -c \"$@\"";
    std::vector<std::string> command = {"-c", script, "bash"};
    if (s.uid >= 0)
        command.insert(command.end(), {"/usr/bin/setpriv", "--reuid", std::to_string(s.uid), "--regid",
                                       std::to_string(s.uid), "--clear-groups"});
    command.push_back(start_exe());
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(dos_name(path));
    command.insert(command.end(), args.begin(), args.end());
    return run("/bin/bash", command);
}

struct exec_row {
    const char *name;
    std::function<std::string(const temp_dir &)> make; /* the file to run; "" where it cannot be made */
    int kernel;                 /* what execve says of it here */
    std::string text;           /* start's system text ("{}": the file's DOS name); "" where it runs, or
                                   where only the exec can tell (then the err line says) */
    std::string err;            /* a part of the err line of channel process; "" for none */
    exec_setting setting = {};
    std::function<std::vector<std::string>(const std::string &)> args = {}; /* the file's arguments */
    std::vector<std::string> options = {};
};

std::string replaced(std::string text, const std::string &file)
{
    size_t at = text.find("{}");
    return at == std::string::npos ? text : text.replace(at, 2, dos_name(file));
}

/* Arguments that bring the strings and pointers execve copies for path to the room's size, plus over. */
std::vector<std::string> filling(const std::string &path, unsigned stack_kib, long over)
{
    unsigned long long room = argument_limit(stack_kib), pointers = 2 * 8;
    long long used = 2 * (long long)(path.size() + 1) + 1 + (long long)pointers;
    return {std::string((size_t)((long long)room - used + over), 'a')};
}

struct ExecTable : ::testing::Test {
    temp_dir tmp;
    /* a directory with a long name: start's own arguments are shorter than those of its child then */
    std::string deep;
    void SetUp() override
    {
        chmod(tmp.path.c_str(), 0755);
        deep = tmp / std::string(200, 'd');
        mkdir(deep.c_str(), 0755);
        deep.append("/").append(200, 'e');
        mkdir(deep.c_str(), 0755);
    }
};

void check_row(const exec_row &row, const std::string &file)
{
    std::vector<std::string> args = row.args ? row.args(file) : std::vector<std::string>{};
    int kernel = real_exec(file, args, row.setting);
    ASSERT_EQ(kernel, row.kernel) << "execve here says " << strerror(kernel) << " (" << kernel << ")";
    for (const std::vector<std::string> &wait : {std::vector<std::string>{"/b", "/wait"}, {"/b"}}) {
        SCOPED_TRACE(wait.size() == 2 ? "with /wait" : "without /wait");
        std::vector<std::string> options = row.options;
        options.insert(options.end(), wait.begin(), wait.end());
        run_result r = start_with(options, file, args, row.setting);
        std::vector<std::string> errs = debug_lines(r.err, "err:process:");
        if (!row.kernel) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(errs.empty()) << r.err;
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        if (!row.text.empty()) {
            EXPECT_EQ(r.out, start_failure(replaced(row.text, file))) << r.err;
        } else {
            EXPECT_EQ(r.out, "") << "known only at the exec, after CreateProcessW";
        }
        if (row.err.empty())
            continue;
        ASSERT_EQ(errs.size(), 1u) << r.err;
        EXPECT_NE(errs[0].find(row.err), std::string::npos) << errs[0];
        if (row.text.empty()) {
            EXPECT_NE(errs[0].find(file), std::string::npos) << "the line names the program: " << errs[0];
        }
    }
}

TEST_F(ExecTable, StartRefusesWhatTheKernelRefusesAndRunsWhatItRuns)
{
    const std::string bad_format = "Bad EXE format for {}.", denied = "Access denied.",
                      too_long = "The file name or extension is too long.",
                      too_deep = "The name of the file cannot be resolved by the system.";
    const std::string dir = deep;
    auto file = [dir](const std::string &name, const std::string &content, int mode) {
        std::string path = dir + "/" + name;
        write_file(path, content, mode);
        chmod(path.c_str(), mode);
        return path;
    };
    /* loaders short enough for the place of /bin/true's own */
    char loaders[] = "/tmp/kx-XXXXXX";
    ASSERT_TRUE(mkdtemp(loaders));
    std::string ld = loaders;
    write_file(ld + "/sh", "#!/bin/sh\nexit 0\n", 0755);
    write_file(ld + "/txt", std::string(100, 'x') + "\n", 0755);
    const std::string script_arg_file = dir + "/args.sh";
    const std::vector<exec_row> rows = {
        {"an ELF image", [&](const temp_dir &) { return file("true", read_file("/bin/true"), 0755); }, 0, "", ""},
        {"no x bit", [&](const temp_dir &) { return file("nox", read_file("/bin/true"), 0644); }, EACCES, denied, ""},
        {"a script", [&](const temp_dir &) { return file("ok.sh", "#!/bin/sh\nexit 0\n", 0755); }, 0, "", ""},
        /* no program: the shell's route, which finds no application for it */
        {"a text with x", [&](const temp_dir &) { return file("text", "just text\n", 0755); }, ENOEXEC,
         "No application is associated with the specified file for this operation.", ""},
        {"a script naming a text with x", [&](const temp_dir &) {
             file("text2", "just text\n", 0755);
             return file("text.sh", "#!" + dir + "/text2\n", 0755);
         }, ENOEXEC, bad_format, ""},
        {"an interpreter that is a directory", [&](const temp_dir &) { return file("dir.sh", "#!/tmp\n", 0755); },
         EACCES, denied, "the interpreter /tmp of"},
        {"a missing interpreter", [&](const temp_dir &) { return file("lost.sh", "#!/kivo/none -e\n", 0755); },
         ENOENT, bad_format, "the interpreter /kivo/none of"},
        {"a #! line with Windows line ends",
         [&](const temp_dir &) { return file("crlf.sh", "#!/bin/sh\r\nexit 0\r\n", 0755); }, ENOENT, bad_format,
         "the interpreter /bin/sh\\r of " + dir + "/crlf.sh is missing: the script has Windows line ends: convert it "
         "with `sed -i 's/\\r$//'` or `dos2unix`"},
        {"an interpreter's name past 256 bytes",
         [&](const temp_dir &) { return file("long.sh", "#!/" + std::string(300, 'a') + "\n", 0755); }, ENOEXEC,
         bad_format, ""},
        {"a long #! line, its argument cut",
         [&](const temp_dir &) { return file("longarg.sh", "#!/bin/true " + std::string(300, 'a') + "\n", 0755); },
         0, "", ""},
        {"a chain of 4 scripts", [&](const temp_dir &t) { return chain_of(t, 4); }, 0, "", ""},
        {"a chain of 5 scripts", [&](const temp_dir &t) { return chain_of(t, 5); }, 0, "", ""},
        {"a chain of 5 scripts, its machine forced", [&](const temp_dir &t) { return chain_of(t, 5); }, 0, "", "",
         {}, {}, {"/machine", "amd64"}},
        {"a chain of 6 scripts", [&](const temp_dir &t) { return chain_of(t, 6); }, ELOOP, too_deep,
         "scripts in turn"},
        {"a chain of 7 scripts", [&](const temp_dir &t) { return chain_of(t, 7); }, ELOOP, too_deep,
         "scripts in turn"},
        {"a truncated ELF image",
         [&](const temp_dir &) { return file("truncated", read_file("/bin/true").substr(0, 100), 0755); }, ENOEXEC,
         bad_format, ""},
        {"an i386 image", [&](const temp_dir &) { return file("i386", elf32_image(3), 0755); }, 0, "", ""},
        {"an aarch64 image", [&](const temp_dir &) { return file("aarch64", true_for_machine(183), 0755); },
         ENOEXEC, bad_format, ""},
        {"an x32 image", [&](const temp_dir &) { return file("x32", elf32_image(62), 0755); }, ENOEXEC, bad_format,
         ""},
        {"an image whose loader is a script",
         [&](const temp_dir &) { return file("scriptld", true_with_loader(ld + "/sh"), 0755); }, EIO, bad_format,
         "the loader " + ld + "/sh of"},
        {"an image whose loader is a text",
         [&](const temp_dir &) { return file("textld", true_with_loader(ld + "/txt"), 0755); }, ELIBBAD,
         bad_format, "the loader " + ld + "/txt of"},
        {"an argument of the kernel's limit",
         [&](const temp_dir &) { return file("true-arg", read_file("/bin/true"), 0755); }, 0, "", "", {},
         [](const std::string &) { return std::vector<std::string>{std::string(131071, 'a')}; }},
        {"arguments that fill the room", [&](const temp_dir &) { return file("full", read_file("/bin/true"), 0755); },
         0, "", "", {-1, 256}, [](const std::string &f) { return filling(f, 256, 0); }},
        {"arguments a byte past the room",
         [&](const temp_dir &) { return file("overfull", read_file("/bin/true"), 0755); }, E2BIG, too_long, "",
         {-1, 256}, [](const std::string &f) { return filling(f, 256, 1); }},
        /* the kernel adds the interpreter's name to a script's arguments: "/bin/true" and its NUL */
        {"a script's arguments that fill the room with its interpreter",
         [&](const temp_dir &) { return file("fits.sh", "#!/bin/true\n", 0755); }, 0, "", "", {-1, 256},
         [](const std::string &f) { return filling(f, 256, -10); }},
        {"a script's arguments one byte short of its interpreter",
         [&](const temp_dir &) { return file("over.sh", "#!/bin/true\n", 0755); }, E2BIG, too_long, "", {-1, 256},
         [](const std::string &f) { return filling(f, 256, -9); }},
        {"a program open for writing", [&](const temp_dir &) { return file("busy", read_file("/bin/true"), 0755); },
         ETXTBSY, "", "could not be executed: it is open for writing"},
    };
    auto privileged = [&](const std::string &name, int mode, const char *caps) {
        std::string path = file(name, read_file("/bin/true"), 0755);
        chmod(path.c_str(), mode);
        if (caps && system(("setcap " + std::string(caps) + " '" + path + "' 2>/dev/null").c_str()))
            return std::string();
        return path;
    };
    std::vector<exec_row> as_user; /* made by root, run by another user */
    if (getuid() == 0) {
        as_user = {
            {"an ACL that denies us", [&](const temp_dir &) {
                 std::string path = file("acl", read_file("/bin/true"), 0755);
                 return system(("setfacl -m u:" + std::to_string(user) + ":r-- '" + path + "'").c_str()) ? ""
                                                                                                          : path;
             }, EACCES, denied, "", {user}},
            {"an execute-only set-user-id program",
             [&](const temp_dir &) { return privileged("setuid", 04711, nullptr); }, 0, "", "", {user}},
            {"an execute-only program with file capabilities",
             [&](const temp_dir &) { return privileged("caps", 0711, "cap_net_raw+ep"); }, 0, "", "", {user}},
            {"a script whose interpreter is set-user-id", [&](const temp_dir &t) {
                 /* beside the test's directory: the deep one's name is longer than a #! line */
                 std::string interpreter = t / "setuid-interp";
                 write_file(interpreter, read_file("/bin/true"), 0755);
                 chmod(interpreter.c_str(), 04711);
                 return file("via-setuid.sh", "#!" + interpreter + "\n", 0755);
             }, 0, "", "", {user}},
        };
    }
    std::vector<exec_row> all = rows;
    all.insert(all.end(), as_user.begin(), as_user.end());
    for (auto &row : all) {
        SCOPED_TRACE(row.name);
        std::string path = row.make(tmp);
        ASSERT_FALSE(path.empty()) << "could not make the file";
        int writer = strcmp(row.name, "a program open for writing") ? -1 : open(path.c_str(), O_WRONLY | O_CLOEXEC);
        check_row(row, path);
        if (writer >= 0)
            close(writer);
    }
    std::string cleanup = "rm -rf '" + ld + "'";
    EXPECT_EQ(system(cleanup.c_str()), 0);
}

/* A mount of the test's own (its mount namespace is its own, which start shares). */
bool private_mounts()
{
    static bool made = unshare(CLONE_NEWNS) == 0 && mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return made;
}

/* A noexec mount, and a FUSE file system that checks no permission itself (squashfuse, without
 * default_permissions): access() says yes to a file without x, which execve refuses. */
TEST_F(ExecTable, WhatTheMountSaysHoldsWhereAccessLies)
{
    if (getuid() != 0 || !private_mounts())
        GTEST_SKIP() << "mounting needs root";
    std::string noexec = tmp / "noexec", image_dir = tmp / "image", fuse = tmp / "fuse", image = tmp / "image.sqfs";
    for (auto &d : {noexec, image_dir, fuse})
        mkdir(d.c_str(), 0755);
    ASSERT_EQ(mount("tmpfs", noexec.c_str(), "tmpfs", MS_NOEXEC, "size=1m"), 0) << strerror(errno);
    write_file(noexec + "/true", read_file("/bin/true"), 0755);
    check_row({"a program on a noexec mount", nullptr, EACCES, "Access denied.", ""}, noexec + "/true");
    umount(noexec.c_str());

    write_file(image_dir + "/nox", read_file("/bin/true"), 0644);
    write_file(image_dir + "/x", read_file("/bin/true"), 0755);
    if (system(("mksquashfs '" + image_dir + "' '" + image + "' -quiet -noappend -all-root >/dev/null 2>&1").c_str()) ||
        system(("squashfuse '" + image + "' '" + fuse + "' 2>/dev/null").c_str()))
        GTEST_SKIP() << "no squashfs image mounted with squashfuse (Debian's squashfs-tools, squashfuse; "
                        "tools/install-deps-test.sh installs them)";
    EXPECT_EQ(access((fuse + "/nox").c_str(), X_OK), 0) << "the file system checks access itself here";
    check_row({"a FUSE file without x", nullptr, EACCES, "Access denied.", ""}, fuse + "/nox");
    check_row({"a FUSE program", nullptr, 0, "", ""}, fuse + "/x");
    umount2(fuse.c_str(), MNT_DETACH);
}

/* A handler of binfmt_misc, registered by the test with a magic of its own and removed after it: what
 * it takes goes to the kernel, which runs its interpreter, even where our own reading would refuse the
 * file (an aarch64 image whose loader exists only in an emulator's tree); what it does not take is
 * refused as the kernel refuses it. */
TEST_F(ExecTable, WhatAFormatHandlerTakesGoesToTheKernel)
{
    const std::string root = "/proc/sys/fs/binfmt_misc";
    if (getuid() != 0 || !private_mounts())
        GTEST_SKIP() << "registering a handler needs root";
    if (access((root + "/register").c_str(), W_OK) && mount("binfmt_misc", root.c_str(), "binfmt_misc", 0, nullptr))
        GTEST_SKIP() << "no binfmt_misc to register a handler with: " << strerror(errno);
    /* an aarch64 ELF header whose padding holds our mark, its loader missing here */
    std::string image = true_for_machine(183);
    const std::string mark = "KIVOT";
    memcpy(&image[9], mark.data(), mark.size());
    std::string loader = "/lib/ld-linux-aarch64.so.1";
    size_t at = image.find(std::string("/lib64/ld-linux-x86-64.so.2") + '\0');
    ASSERT_NE(at, std::string::npos);
    image.replace(at, loader.size() + 1, loader + '\0');
    std::string magic;
    for (unsigned char c : image.substr(0, 20)) {
        char hex[5];
        snprintf(hex, sizeof(hex), "\\x%02x", c);
        magic += hex;
    }
    std::string name = "kivo-test-" + std::to_string(getpid());
    std::string rule = ":" + name + ":M::" + magic + "::/bin/true:";
    int fd = open((root + "/register").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << strerror(errno);
    bool registered = write(fd, rule.data(), rule.size()) == (ssize_t)rule.size();
    close(fd);
    ASSERT_TRUE(registered) << rule << ": " << strerror(errno);
    std::string dir = tmp.path;
    write_file(dir + "/emulated", image, 0755);
    write_file(dir + "/text", "just text\n", 0755);
    write_file(dir + "/text.sh", "#!" + dir + "/text\n", 0755);
    check_row({"a program the handler takes", nullptr, 0, "", ""}, dir + "/emulated");
    check_row({"a script naming a text, a handler registered", nullptr, ENOEXEC, "Bad EXE format for {}.", ""},
              dir + "/text.sh");
    fd = open((root + "/" + name).c_str(), O_WRONLY);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, "-1", 2), 2) << "the handler stays registered: " << root << "/" << name;
    close(fd);
}

/* An execute-only set-user-id program (4711), one with file capabilities (0711), and a script whose
 * interpreter is set-user-id, each started by a user: killing start with SIGKILL takes the program with
 * it. The kernel drops a child's tie to its parent when its program gains privileges, so such a program
 * is guarded by the job's watchdog, which start must know it needs without reading the file. */
TEST_F(ExecTable, APrivilegedProgramDiesWithAKilledStartThoughWeMayNotReadIt)
{
    if (getuid() != 0)
        GTEST_SKIP() << "making a set-user-id program for another user needs root";
    probe_files p;
    chmod(p.tmp.path.c_str(), 0777);
    std::string setuid_probe = tmp / "setuid-probe", caps_probe = tmp / "caps-probe", script = tmp / "via.sh";
    write_file(setuid_probe, read_file(probe_exe()), 0755);
    chmod(setuid_probe.c_str(), 04711);
    write_file(caps_probe, read_file(probe_exe()), 0711);
    bool caps = system(("setcap cap_net_raw+ep '" + caps_probe + "' 2>/dev/null").c_str()) == 0;
    write_file(script, "#!" + setuid_probe + "\n", 0755);
    std::vector<std::string> programs = {setuid_probe, script};
    if (caps)
        programs.push_back(caps_probe);
    else
        ADD_FAILURE() << "setcap is missing (Debian's libcap2-bin)";
    for (auto &program : programs) {
        SCOPED_TRACE(program);
        unlink(p.report.c_str());
        std::vector<std::string> argv = {"/usr/bin/setpriv", "--reuid", std::to_string(user), "--regid",
                                         std::to_string(user), "--clear-groups", "/usr/bin/env",
                                         "PROBE_OUT=" + p.report, "PROBE_SLEEP=30", start_exe(), "/b", "/wait",
                                         dos_name(program)};
        std::vector<char *> v = exec_vector(argv);
        pid_t setpriv = fork();
        if (setpriv == 0) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0), dup2(devnull, 1);
            execv(v[0], v.data());
            _exit(127);
        }
        ASSERT_TRUE(eventually([&] { return p.reported(); })) << "the program did not start";
        probe_report report = read_probe(p.report);
        int child = atoi(report.get("pid").c_str());
        if (program == caps_probe) {
            EXPECT_NE(report.get("capeff"), "0000000000000000") << "the file capability was lost";
        } else {
            EXPECT_EQ(report.get("euid"), "0") << "the set-user-id bit was lost";
        }
        kill(setpriv, SIGKILL); /* start: setpriv and env executed it */
        int status;
        waitpid(setpriv, &status, 0);
        bool gone = eventually([&] { return !running(child); });
        EXPECT_TRUE(gone) << "the program outlived a killed start";
        if (!gone)
            kill(child, SIGKILL);
    }
}

} // namespace
