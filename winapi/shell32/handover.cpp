/* The shell of a static program, which cannot load GIO: where a request
 * needs an application, the dynamic documents helper makes the plan (which
 * application, which instances) and we carry it out ourselves. Nothing is
 * done twice: the request is ShellExecuteExW's, traced once; the helper only
 * answers it, and the instances are our own children; the helper is not. */
#include "internal/handover.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"
#include "base/platform/platform.h"
#include "internal/gio_open.h"
#include "internal/own_program.h"
#include "internal/spawn.h"
#include "kivo/debug.h"

extern char **environ;

KIVO_DEFAULT_DEBUG_CHANNEL(shell);

namespace kivo {

namespace {

bool is_file(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

/* Where it is installed relative to the program, then beside it (a build tree). */
bool find_helper(const std::string &program, std::string &helper, std::string &looked)
{
    std::string dir = program.substr(0, program.rfind('/') + 1);
    for (const char *relative : {KIVO_DOCUMENTS_HELPER_INSTALLED, KIVO_DOCUMENTS_HELPER}) {
        helper = dir + relative;
        if (is_file(helper))
            return true;
        looked += looked.empty() ? helper : " or " + helper;
    }
    return false;
}

/* The helper, found once a process; "" when there is none, and why in missing. */
const std::string &documents_helper(std::string &missing)
{
    static bool looked_for;
    static std::string helper, why;
    if (!looked_for) {
        looked_for = true;
        std::string program, found, looked;
        if (!own_program_file(program))
            why = std::string("this program's file cannot be found (") + strerror(errno) + ")";
        else if (!find_helper(program, found, looked))
            why = "there is no " + looked;
        else
            helper = found;
        if (!why.empty())
            WARN("%s: documents and URLs cannot be opened\n", why.c_str());
    }
    missing = why + ": documents and URLs cannot be opened";
    return helper;
}

bool read_all(int fd, std::string &bytes)
{
    char buffer[4096];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            return true;
        bytes.append(buffer, (size_t)got);
    }
}

/* The helper is started by a go-between of ours that ends as soon as the
 * helper runs, so that the helper is no child of ours: it answers and then
 * ends by itself (the end of a process with GIO in it costs the kernel
 * milliseconds, which no one waits for), and no process of it is left to us.
 * The go-between runs in our memory, making system calls only; its exit code
 * is the error of a helper that could not be started (255 for one above). */
void start_helper(void *request)
{
    pid_t pid = spawn_process(*static_cast<const spawn_request *>(request));
    DWORD error = GetLastError();
    _exit(pid > 0 ? 0 : error && error < 255 ? (int)error : 255);
}

} // namespace

std::vector<std::string> documents_helper_arguments(const std::string &helper, int answer_fd,
                                                    const open_request &request)
{
    std::vector<std::string> args = {helper, std::to_string(answer_fd)};
    if (request.want_process)
        args.push_back("--wait");
    if (!request.desktop_id.empty())
        args.insert(args.end(), {"--class", request.desktop_id});
    if (!request.directory.empty())
        args.insert(args.end(), {"--directory", request.directory});
    args.push_back("--");
    for (const document &doc : request.documents)
        args.push_back((doc.is_url ? "u" : "f") + doc.target);
    return args;
}

bool ask_documents_helper(const open_request &request, open_plan &plan)
{
    std::string missing;
    const std::string &helper = documents_helper(missing);
    if (helper.empty()) {
        plan.failure = missing;
        SetLastError(ERROR_NO_ASSOCIATION);
        return false;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        set_error_from_errno();
        return false;
    }
    /* Only the answer's end is left open for it, beside 0-2. */
    fcntl(fds[1], F_SETFD, 0);
    std::vector<std::string> args = documents_helper_arguments(helper, fds[1], request);
    std::vector<char *> argv = pointers_to(args);
    spawn_request req = {};
    req.path = helper.c_str();
    req.argv = argv.data();
    req.envp = environ;
    req.inherit_fds = true;
    TRACE("asking %s\n", helper.c_str());
    pid_t go_between = platform::start_child(start_helper, &req, platform::child_memory::maybe_ours);
    int status = 0;
    while (go_between > 0 && waitpid(go_between, &status, 0) < 0 && errno == EINTR) {
    }
    close(fds[1]);
    DWORD spawn_error = go_between < 0 ? win_error_from_errno(errno)
                        : WIFEXITED(status)  ? (DWORD)WEXITSTATUS(status)
                                             : ERROR_NOT_ENOUGH_MEMORY;
    std::string answer;
    bool read = !spawn_error && read_all(fds[0], answer);
    close(fds[0]);
    if (spawn_error) {
        WARN("cannot run %s, error %u: documents and URLs cannot be opened\n", helper.c_str(),
             (unsigned)spawn_error);
        plan.failure = helper + " cannot be run (error " + std::to_string(spawn_error) +
                       "): documents and URLs cannot be opened";
        SetLastError(ERROR_NO_ASSOCIATION);
        return false;
    }
    DWORD error;
    if (!read || !decode_answer(answer, error, plan)) {
        WARN("%s gave no answer\n", helper.c_str());
        plan.failure = helper + " gave no answer: documents and URLs cannot be opened";
        SetLastError(ERROR_NO_ASSOCIATION);
        return false;
    }
    if (error) {
        SetLastError(error);
        return false;
    }
    return true;
}

bool plan_here(const open_request &request, open_plan &plan) { return ask_documents_helper(request, plan); }

} // namespace kivo
