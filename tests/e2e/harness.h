/* Running the built start (or any program) as a user would, and reading what
 * the probe child reports. */
#ifndef START_TESTS_HARNESS_H
#define START_TESTS_HARNESS_H

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace e2e {

struct run_options {
    std::vector<std::string> set_env;   /* "NAME=value", applied over the test's environment (less its
                                           DISPLAY and WAYLAND_DISPLAY) */
    std::vector<std::string> unset_env; /* names removed from it */
    std::string cwd;                    /* empty: the test's own */
    std::string stdin_data;             /* written to the program's stdin, then closed */
    bool stdout_to_tty = false;         /* run with a pseudo-terminal as stdout (captured as out) */
    std::string stdout_path;            /* stdout to this file instead (nothing captured); "-": closed */
    int uid = -1;                       /* run as this user and group id (the test must be root) */
    double timeout = 60;                /* seconds until the program is killed (status then -9) */
};

struct run_result {
    std::string out;
    std::string err;
    int status = -1; /* the exit code, or minus the signal that ended it */
    int pid = 0;
};

run_result run(const std::string &program, const std::vector<std::string> &args, const run_options &opts = {});
run_result run_start(const std::vector<std::string> &args, const run_options &opts = {});

std::string start_exe();

/* An execve vector of the strings: their pointers and the closing NULL (the strings must outlive it). */
std::vector<char *> exec_vector(const std::vector<std::string> &strings);
std::string probe_exe();

/* The Windows build's start.exe and the PE runner, wherever they are built. */
std::string windows_start_exe();
std::string pe_runner();
/* Why either is missing (what the configuration found, or the file that is not there); "" when both are there. */
std::string why_no_start_exe();
/* A file beside the PE runner's own file (links resolved): where it finds its helpers. */
std::string beside_the_runner(const std::string &name);

/* Whether the start under test is start.exe, the Windows build, run by the PE
 * runner (the suite's second run) rather than the native build. */
bool runs_start_exe();

/* Where the two builds differ by design, the value for the one under test: the
 * native start is a 64-bit program, start.exe a 32-bit one (its records are
 * smaller, its image is another). */
template <class T> T native_or_start_exe(T native, T start_exe) { return runs_start_exe() ? start_exe : native; }

/* A fresh temporary directory, removed with its contents at the end of the test. */
struct temp_dir {
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    std::string path;
    std::string operator/(const std::string &name) const { return path + "/" + name; }
};

void write_file(const std::string &path, const std::string &content, int mode = 0644);
std::string read_file(const std::string &path);

/* A temporary directory and the probe's report file in it, for tests that start the probe. */
struct probe_files {
    temp_dir tmp;
    std::string report = tmp / "report";

    /* The given environment, with PROBE_OUT naming the report and a 30 s limit. */
    run_options probe_env(std::vector<std::string> env = {}) const;
    bool reported() const; /* the report exists */
};

/* What the probe wrote: its records in order ("arg" repeats, in argv order). */
struct probe_report {
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<std::string> all(const std::string &key) const;
    std::string get(const std::string &key) const; /* the first, or "" */
    bool has(const std::string &key) const;
    std::vector<std::string> args() const { return all("arg"); } /* argv[0] first */
};
probe_report read_probe(const std::string &report_file);

/* The DOS name of an absolute Unix path on drive Z: (a slash-led name would be an option). */
std::string dos_name(const std::string &unix_path);

/* What start writes when a start fails: text 103, ": ", the system text, a line break. */
std::string start_failure(const std::string &system_text);

/* How long a test waits for an event it has set going (a report written, a
 * process or a window gone): generous, for a machine busy with other work. A
 * test that passes never waits it out. */
constexpr double patience = 30;

/* Polls cond until it holds, for up to patience seconds by the clock (not a
 * count of rounds: a round takes as long as cond does); true as soon as it
 * holds. */
bool eventually(const std::function<bool()> &cond);

/* A process as /proc/<pid>/stat shows it. */
struct proc_info {
    bool exists = false;
    char state = 0;
    int ppid = 0, pgid = 0;
    std::string comm;
};
proc_info proc(int pid);
bool running(int pid); /* exists and is not a zombie */
std::vector<int> children_of(int parent);

/* Lines of stderr that belong to the given debug class and channel ("err:start:"). */
std::vector<std::string> debug_lines(const std::string &err, const std::string &cls_channel);

} // namespace e2e

#endif
