/* The kernel's own answer to an exec, which the tests compare the exec check
 * and start with: execve of the file in a child of the test. Shared by the
 * unit tests of the image reader and the exec check and by the end-to-end
 * exec table. */
#ifndef START_TESTS_TABLES_REAL_EXEC_H
#define START_TESTS_TABLES_REAL_EXEC_H

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace tables {

/* What execve(path, argv, envp) says: 0 where it ran the file (which is waited for), else its errno.
 * prepare runs in the child first (its limits, its user): false from it is -1. The child's standard
 * handles are /dev/null. */
inline int real_exec(const std::string &path, const std::vector<std::string> &argv,
                     const std::vector<std::string> &envp = {}, const std::function<bool()> &prepare = {})
{
    std::vector<char *> args, env;
    for (auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (auto &e : envp)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    int report[2];
    if (pipe2(report, O_CLOEXEC))
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        int err = -1;
        if (!prepare || prepare()) {
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 0), dup2(devnull, 1), dup2(devnull, 2);
            execve(path.c_str(), args.data(), env.data());
            err = errno;
        }
        ssize_t ignored = write(report[1], &err, sizeof(err));
        (void)ignored;
        _exit(127);
    }
    close(report[1]);
    int err = 0;
    ssize_t got;
    do
        got = read(report[0], &err, sizeof(err));
    while (got < 0 && errno == EINTR);
    close(report[0]);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
        ;
    return got == (ssize_t)sizeof(err) ? err : 0;
}

} // namespace tables

#endif
