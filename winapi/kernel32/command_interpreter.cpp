/* The user's shell where Windows' command interpreter is asked for by its
 * bare name (CreateProcessW, GetBinaryTypeW) and none is found: `start` alone
 * opens it, as it opens cmd.exe on Windows. A cmd.exe that the search finds is
 * started as it is; this stands in only where there is none. Its command line
 * is not translated: "cmd /c dir" is refused, with a word on how to run a
 * shell command. In our own terminal it is waited for: a shell that its caller
 * leaves behind in the background of a terminal cannot be used there. */
#include "internal/command_interpreter.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <windows.h>

#include "base/error.h"
#include "internal/process_object.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

bool names_command_interpreter(std::u16string_view name)
{
    auto lower = [](char16_t c) { return c >= 'A' && c <= 'Z' ? (char16_t)(c + 32) : c; };
    for (std::u16string_view bare : {u"cmd", u"cmd.exe"}) {
        if (name.size() != bare.size())
            continue;
        size_t i = 0;
        while (i < bare.size() && lower(name[i]) == bare[i])
            i++;
        if (i == bare.size())
            return true;
    }
    return false;
}

std::string user_shell()
{
    const char *shell = getenv("SHELL");
    struct stat st;
    if (shell && shell[0] == '/' && !stat(shell, &st) && S_ISREG(st.st_mode) && !access(shell, X_OK))
        return shell;
    return "/bin/sh";
}

bool stand_in_for_command_interpreter(std::vector<char *> &argv, std::string &program)
{
    if (argv.size() > 1) {
        ERR("%s: Windows' command interpreter is not available here, and its commands are not translated; a shell "
            "command runs as start /unix /bin/sh -c 'command'\n",
            argv[0]);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    static char interactive[] = "-i";
    program = user_shell();
    TRACE("%s is the command interpreter here, for %s\n", program.c_str(), argv[0] ? argv[0] : "cmd.exe");
    argv.resize(1);
    argv.push_back(interactive);
    return true;
}

namespace {

/* What has our terminal to itself, to be waited for at our end. */
std::vector<std::shared_ptr<process_state>> kept_in_terminal;

} // namespace

void wait_for_it_at_exit(HANDLE process)
{
    if (auto *object = handle_get_as<process_object>(process, object_kind::process))
        kept_in_terminal.push_back(object->state);
}

UINT exit_code_at_exit(UINT code)
{
    std::vector<std::shared_ptr<process_state>> kept;
    kept.swap(kept_in_terminal);
    if (code != 0)
        return code; /* a failure: nothing was started that is to be waited for */
    for (auto &state : kept) {
        if (state->reaped || reap_process(*state))
            continue; /* waited for already, or ended */
        /* As start's /wait: Ctrl+C is the program's, and the program dies with us. */
        TRACE("process %d has our terminal to itself: it is waited for\n", state->child.pid);
        HANDLE process = new_process_handle(state);
        if (!process)
            continue;
        SetConsoleCtrlHandler(nullptr, TRUE);
        HANDLE job = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION info = {};
        info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof(info));
        AssignProcessToJobObject(job, process);
        WaitForSingleObject(process, INFINITE);
        DWORD exit_code = 0;
        GetExitCodeProcess(process, &exit_code);
        code = exit_code;
    }
    return code;
}

} // namespace kivo
