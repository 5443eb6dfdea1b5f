/*
 * Starts a program as a child process, collects its output and exit status, and gives the tests
 * helpers for files, probe reports and /proc. A test fills a run_options, which make_env turns
 * into the child's environment. run then forks, feeds stdin, and polls both outputs until they end
 * or the deadline passes. The probe reports through a file instead, which read_probe splits into
 * records once it has been written. Deadlines in run and eventually share the clock in now, and
 * whether the suite tests start.exe is fixed at compile time by START_RUNS_START_EXE.
 */
#include "harness.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

extern char **environ;

namespace e2e {

#ifdef START_RUNS_START_EXE
/* start.exe run by the PE runner: a wrapper script, made by tests/CMakeLists.txt. */
bool runs_start_exe() { return true; }

namespace {
/* Without the Windows build or the runner, the run is skipped, and says why. */
struct pe_run_prerequisites : ::testing::Environment {
    void SetUp() override
    {
        // A skip raised in a global environment's SetUp makes googletest skip the tests of the
        // whole program, so no test has to check for the runner itself.
        if (std::string why = why_no_start_exe(); !why.empty())
            GTEST_SKIP() << why;
    }
};
// Registration happens during static initialization, because the environment must be known before
// RUN_ALL_TESTS. Googletest takes ownership of the object, so nothing here deletes it.
const auto *registered = ::testing::AddGlobalTestEnvironment(new pe_run_prerequisites);
} // namespace
#else
bool runs_start_exe() { return false; }
#endif

std::string why_no_start_exe()
{
    // A reason found at configuration time wins over the file checks. When it is empty, the first
    // unreadable file of the two is the one named.
    if (*START_PE_MISSING)
        return START_PE_MISSING;
    for (const char *file : {START_PE_IMAGE, START_PE_RUNNER})
        if (access(file, R_OK))
            return std::string(file) + " is not there: the native build makes start.exe and the runner (the targets "
                                        "start_exe_image and perun_link)";
    return "";
}

std::string start_exe() { return START_EXE; }
std::string probe_exe() { return PROBE_EXE; }
std::string windows_start_exe() { return START_PE_IMAGE; }
std::string pe_runner() { return START_PE_RUNNER; }

std::string beside_the_runner(const std::string &name)
{
    char *real = realpath(pe_runner().c_str(), nullptr);
    std::string path = real ? real : pe_runner();
    free(real);
    // Keeps everything up to and including the last slash: /a/b/runner gives /a/b/ plus name.
    // Without a slash, rfind returns npos, npos + 1 wraps to 0, and name stands alone.
    return path.substr(0, path.rfind('/') + 1) + name;
}

static double now()
{
    // The monotonic clock does not jump when the system time is set, so deadlines computed from it
    // hold.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

static std::vector<std::string> make_env(const run_options &opts)
{
    std::vector<std::string> env;
    // Names in set_env are dropped from the inherited entries too. Otherwise the child would get
    // the old and the new value of the same name, and which one counts would depend on the program
    // reading them.
    auto removed = [&](const std::string &entry) {
        std::string name = entry.substr(0, entry.find('='));
        /* The machine's desktop stays out: on it every console start would open a
         * terminal window. Tests that want a display set one. */
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY")
            return true;
        for (auto &u : opts.unset_env)
            if (u == name)
                return true;
        for (auto &s : opts.set_env)
            if (s.substr(0, s.find('=')) == name)
                return true;
        return false;
    };
    for (char **e = environ; *e; e++)
        if (!removed(*e))
            env.push_back(*e);
    for (auto &s : opts.set_env)
        env.push_back(s);
    return env;
}

// The result holds pointers into the strings, so changing or destroying the source vector leaves
// them dangling. In run, words and env live until after the fork for this reason.
std::vector<char *> exec_vector(const std::vector<std::string> &strings)
{
    std::vector<char *> v;
    for (auto &s : strings)
        v.push_back(const_cast<char *>(s.c_str()));
    v.push_back(nullptr);
    return v;
}

run_result run(const std::string &program, const std::vector<std::string> &args, const run_options &opts)
{
    int out_pipe[2], err_pipe[2], in_pipe[2];
    int master = -1;
    // Close-on-exec keeps the pipe ends out of the started program, while the copies dup2 makes on
    // 0, 1 and 2 do survive the exec. A stray write end in the program would hold back end of file
    // on its output.
    if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
        throw std::runtime_error("pipe");
    if (opts.stdout_to_tty) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) || unlockpt(master))
            throw std::runtime_error("pty");
    }
    // Everything that allocates for the exec is prepared before the fork, and the slave's name is
    // copied out of ptsname's static buffer, so the child only has to use it.
    std::vector<std::string> env = make_env(opts), words = {program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv = exec_vector(words), envp = exec_vector(env);
    std::string slave_name = master >= 0 ? ptsname(master) : "";

    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0); /* a group of its own, so a test can signal it alone */
        dup2(in_pipe[0], 0);
        if (opts.stdout_path == "-") {
            close(1);
        } else if (!opts.stdout_path.empty()) {
            // Opened before the chdir and the change of user below, so a relative path is resolved
            // in the test's own directory and with the test's rights. Exit code 125 marks a failed
            // setup step in the child, 126 a failed execve.
            int fd = open(opts.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(125);
        } else if (master >= 0) {
            int slave = open(slave_name.c_str(), O_RDWR);
            dup2(slave, 1);
        } else
            dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (!opts.cwd.empty() && chdir(opts.cwd.c_str()))
            _exit(125);
        // The order matters: after setuid to an ordinary user the process may no longer change its
        // groups, so they go first.
        if (opts.uid >= 0 && (setgroups(0, nullptr) || setgid(opts.uid) || setuid(opts.uid)))
            _exit(125);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(126);
    }
    // The parent must drop its copies of the write ends, or its reads would never see end of file
    // after the program exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (!opts.stdin_data.empty()) {
        ssize_t ignored = write(in_pipe[1], opts.stdin_data.data(), opts.stdin_data.size());
        (void)ignored;
    }
    close(in_pipe[1]);

    run_result r;
    r.pid = pid;
    // With a terminal, the master takes the place of the stdout pipe. When stdout goes to a file
    // or is closed, the pipe simply reaches end of file and r.out stays empty.
    int fds[2] = {master >= 0 ? master : out_pipe[0], err_pipe[0]};
    if (master >= 0)
        close(out_pipe[0]);
    std::string *sinks[2] = {&r.out, &r.err};
    bool open_[2] = {true, true};
    double deadline = now() + opts.timeout;
    bool killed = false;
    int status = 0;
    bool reaped = false;
    while (open_[0] || open_[1]) {
        struct pollfd p[2];
        int n = 0, map[2];
        for (int i = 0; i < 2; i++)
            if (open_[i]) {
                // p holds the streams still open, packed from index 0, and map leads back to the
                // stream's number. With stdout finished, stderr sits in p[0] and map[0] is 1.
                p[n] = {fds[i], POLLIN, 0};
                map[n++] = i;
            }
        int left = (int)((deadline - now()) * 1000);
        if (left <= 0) {
            // The group is killed so that the program's own children go too. The second kill
            // covers a child that has not yet reached its setpgid, when no such group exists.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        /* A pty master never sees end of file while the slave is open elsewhere:
         * stop reading it once the program has ended. */
        if (master >= 0 && !reaped && waitpid(pid, &status, WNOHANG) == pid)
            reaped = true;
        // Waits are cut to 200 ms so that the check above notices a program's end: 60000 ms left
        // gives 200, 120 left gives 120. Once reaped, 50 ms of silence is enough to call the
        // terminal drained.
        int rc = poll(p, n, reaped ? 50 : (left < 200 ? left : 200));
        if (rc < 0)
            continue;
        if (rc == 0 && reaped && master >= 0) {
            open_[0] = false;
            if (!open_[1])
                break;
        }
        for (int k = 0; k < n; k++) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t got = read(p[k].fd, buf, sizeof(buf));
            // An error ends the stream like end of file does, since on Linux a pty master reports
            // EIO once its slave is closed.
            if (got <= 0)
                open_[map[k]] = false;
            else
                sinks[map[k]]->append(buf, got);
        }
    }
    for (int i = 0; i < 2; i++)
        close(fds[i]);
    if (!reaped)
        waitpid(pid, &status, 0);
    // The timeout overrides the real status. A program that exited with 0 but left a child holding
    // its output open past the deadline is still reported as -9.
    if (killed)
        r.status = -SIGKILL;
    else if (WIFEXITED(status))
        r.status = WEXITSTATUS(status);
    else
        r.status = -WTERMSIG(status);
    return r;
}

run_result run_start(const std::vector<std::string> &args, const run_options &opts)
{
    return run(start_exe(), args, opts);
}

static void remove_tree(const std::string &path)
{
    // lstat looks at a symbolic link itself, so a link to a directory is unlinked and its target
    // stays untouched.
    struct stat st;
    if (lstat(path.c_str(), &st))
        return;
    if (S_ISDIR(st.st_mode)) {
        // Tests create directories without read or search permission, and the owner must regain
        // access before the contents can be listed and removed.
        chmod(path.c_str(), 0700);
        if (DIR *d = opendir(path.c_str())) {
            while (struct dirent *e = readdir(d)) {
                if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                    continue;
                remove_tree(path + "/" + e->d_name);
            }
            closedir(d);
        }
        rmdir(path.c_str());
    } else
        unlink(path.c_str());
}

temp_dir::temp_dir()
{
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/start-e2e-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp");
    char real[4096];
    // Links in the path are resolved so that it can be compared with names that programs report
    // after resolving them.
    path = realpath(buf.data(), real) ? real : buf.data();
}

temp_dir::~temp_dir() { remove_tree(path); }

void write_file(const std::string &path, const std::string &content, int mode)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    f.close();
    // The mode is set after the content is written, which allows modes such as 0000 and makes the
    // result independent of the umask.
    chmod(path.c_str(), mode);
}

std::string read_file(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

run_options probe_files::probe_env(std::vector<std::string> env) const
{
    run_options o;
    o.set_env = std::move(env);
    o.set_env.push_back("PROBE_OUT=" + report);
    o.timeout = 30;
    return o;
}

bool probe_files::reported() const
{
    struct stat st;
    return !stat(report.c_str(), &st);
}

std::vector<std::string> probe_report::all(const std::string &key) const
{
    std::vector<std::string> v;
    for (auto &r : records)
        if (r.first == key)
            v.push_back(r.second);
    return v;
}

std::string probe_report::get(const std::string &key) const
{
    for (auto &r : records)
        if (r.first == key)
            return r.second;
    return "";
}

bool probe_report::has(const std::string &key) const
{
    for (auto &r : records)
        if (r.first == key)
            return true;
    return false;
}

probe_report read_probe(const std::string &report_file)
{
    probe_report rep;
    std::string data = read_file(report_file);
    size_t start = 0;
    // Records end in a NUL, which may be absent after the last one. Only the first equals sign
    // splits, so "arg=a=b" gives key "arg" and value "a=b", and a record without one becomes a key
    // with an empty value.
    while (start < data.size()) {
        size_t end = data.find('\0', start);
        if (end == std::string::npos)
            end = data.size();
        std::string rec = data.substr(start, end - start);
        size_t eq = rec.find('=');
        rep.records.emplace_back(rec.substr(0, eq), eq == std::string::npos ? "" : rec.substr(eq + 1));
        start = end + 1;
    }
    return rep;
}

bool eventually(const std::function<bool()> &cond)
{
    /* rounds from 10 ms apart to 100 ms: quick for what is quick, and a light load while the machine is slow */
    double deadline = now() + patience, pause = 0.01;
    // cond is tried at least once, and again after every pause, before time runs out. The pauses
    // grow by half: 10, 15, 22.5 ms and so on, capped at 100.
    while (!cond()) {
        if (now() >= deadline)
            return false;
        struct timespec ts = {0, (long)(pause * 1e9)};
        nanosleep(&ts, nullptr);
        pause = pause * 1.5 < 0.1 ? pause * 1.5 : 0.1;
    }
    return true;
}

proc_info proc(int pid)
{
    proc_info p;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line))
        return p;
    // A process name may itself contain spaces and parentheses, hence the first "(" and the last
    // ")". From "42 (a) b) S 1 42" comes the name "a) b", and parsing resumes at "S".
    size_t open = line.find('('), close = line.rfind(')');
    p.exists = true;
    p.comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    rest >> p.state >> p.ppid >> p.pgid;
    return p;
}

bool running(int pid)
{
    proc_info p = proc(pid);
    return p.exists && p.state != 'Z' && p.state != 'X';
}

std::vector<int> children_of(int parent)
{
    std::vector<int> kids;
    if (DIR *d = opendir("/proc")) {
        while (struct dirent *e = readdir(d)) {
            // atoi gives 0 for entries of /proc that are not processes. One that vanishes during
            // the scan reads as parent 0 and so matches no real parent.
            int pid = atoi(e->d_name);
            if (pid > 0 && proc(pid).ppid == parent)
                kids.push_back(pid);
        }
        closedir(d);
    }
    return kids;
}

std::string dos_name(const std::string &unix_path)
{
    // For example, /tmp/a becomes Z:\tmp\a.
    std::string s = "Z:" + unix_path;
    for (auto &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

std::string start_failure(const std::string &system_text)
{
    return "Application could not be started, or no application associated with the specified file.\n"
           "ShellExecuteEx failed: " +
           system_text + "\n";
}

std::vector<std::string> debug_lines(const std::string &err, const std::string &cls_channel)
{
    std::vector<std::string> lines;
    std::istringstream in(err);
    std::string line;
    while (std::getline(in, line))
        if (line.find(cls_channel) != std::string::npos)
            lines.push_back(line);
    return lines;
}

} // namespace e2e
