/* CreateProcessW on Linux: the application becomes a Unix path and argv[0],
 * the command line is split as the child's C runtime would split it, and the
 * program is executed with our environment. ExitProcess ends this process.
 *
 * Relay trace: channel "process" (KIVODEBUG=trace+process) shows every call
 * with its arguments, its start-up record and its result.
 *
 * Creation flags: the priority classes set the child's nice value;
 * CREATE_NEW_CONSOLE runs the program in a terminal window of its own where there
 * is a graphical session (console_route.cpp); without one, and with
 * DETACHED_PROCESS, CREATE_NO_WINDOW, CREATE_NEW_PROCESS_GROUP and the VDM
 * flags, a console child shares our terminal and our process group;
 * CREATE_SUSPENDED and the debug flags are refused with ERROR_NOT_SUPPORTED,
 * as are an explicit environment block and STARTF_USESTDHANDLES, which nothing
 * here needs. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "internal/cmdline_split.h"
#include "internal/command_interpreter.h"
#include "internal/dospath.h"
#include "base/error.h"
#include "internal/exepath.h"
#include "internal/pe_runner.h"
#include "base/text.h"
#include "internal/attrlist.h"
#include "internal/console_route.h"
#include "internal/binarytype.h"
#include "internal/process_object.h"
#include "internal/signal_window.h"
#include "internal/spawn.h"
#include "internal/relay.h"

#include "kivo/kept.h" /* KIVO_LEAK_CHECKED */

KIVO_DEFAULT_DEBUG_CHANNEL(process);

extern char **environ;

namespace kivo {

namespace {

const DWORD refused_flags = CREATE_SUSPENDED | DEBUG_PROCESS | DEBUG_ONLY_THIS_PROCESS;

/* The nice value of a priority class; the lowest class given wins. */
bool nice_of_class(DWORD flags, int &nice)
{
    static const struct {
        DWORD flag;
        int nice;
    } classes[] = {
        {IDLE_PRIORITY_CLASS, 19},  {BELOW_NORMAL_PRIORITY_CLASS, 10}, {NORMAL_PRIORITY_CLASS, 0},
        {ABOVE_NORMAL_PRIORITY_CLASS, -5}, {HIGH_PRIORITY_CLASS, -10},  {REALTIME_PRIORITY_CLASS, -20},
    };
    for (auto &c : classes)
        if (flags & c.flag) {
            nice = c.nice;
            return true;
        }
    return false;
}

/* A DOS name, completed like GetFullPathNameW, as a Unix path. */
bool unix_path_of(std::u16string_view dos, std::string &unix_path)
{
    std::u16string full;
    return full_dos_name(dos, full) && dos_to_unix(full, unix_path);
}

/* The program named by the first token of a command line: a name with a
 * directory part is taken as it is; a bare name is looked for in the current
 * directory (unless the user opted out of it) and then along the Unix PATH. */
bool find_program(const std::u16string &name, std::string &unix_path)
{
    if (name.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    if (name.find_first_of(u"\\/:") != std::u16string::npos)
        return unix_path_of(name, unix_path);
    std::string bare = utf16_to_utf8(name);
    /* NoDefaultCurrentDirectoryInExePath: the user's opt-out of the current directory (exepath.cpp). */
    if (NeedCurrentDirectoryForExePathW(name.c_str()) && !access(bare.c_str(), X_OK)) {
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd))) {
            unix_path = std::string(cwd) + "/" + bare;
            return true;
        }
    }
    if (find_on_unix_path(bare, unix_path))
        return true;
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
}

/* The image must be of the machine forced by the attribute list. An image whose
 * machine cannot be read cannot be shown to match: ERROR_BAD_EXE_FORMAT. */
bool check_machine(const std::string &unix_path, WORD wanted)
{
    image_info info;
    if (!probe_image(unix_path, info))
        return false;
    if (!info.executable || info.machine == IMAGE_FILE_MACHINE_UNKNOWN) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return false;
    }
    if (info.machine != wanted) {
        WARN("image %s is for machine %#x, not %#x\n", unix_path.c_str(), info.machine, wanted);
        SetLastError(ERROR_EXE_MACHINE_TYPE_MISMATCH);
        return false;
    }
    return true;
}

/* Exit statuses are only ours to collect if SIGCHLD is not ignored. */
void keep_child_statuses()
{
    struct sigaction sa;
    if (sigaction(SIGCHLD, nullptr, &sa))
        return;
    if (sa.sa_handler == SIG_IGN || (sa.sa_flags & SA_NOCLDWAIT)) {
        sa.sa_handler = SIG_DFL;
        sa.sa_flags &= ~SA_NOCLDWAIT;
        sigaction(SIGCHLD, &sa, nullptr);
    }
}

/* The attribute list of an extended start-up record, or NULL. */
const _PROC_THREAD_ATTRIBUTE_LIST *attribute_list(const STARTUPINFOW *si, DWORD flags)
{
    if (!si || !(flags & EXTENDED_STARTUPINFO_PRESENT) || si->cb < sizeof(STARTUPINFOEXW))
        return nullptr;
    return reinterpret_cast<const STARTUPINFOEXW *>(si)->lpAttributeList;
}

BOOL fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

} // namespace
} // namespace kivo

using namespace kivo;

/* CreateProcessW less its trace; machine is the attribute forcing the image's machine, or NULL. */
static BOOL create_process(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                           LPSTARTUPINFOW lpStartupInfo, const proc_thread_attribute *machine,
                           LPPROCESS_INFORMATION lpProcessInformation)
{
    if (!lpStartupInfo || !lpProcessInformation || (!lpApplicationName && !lpCommandLine))
        return fail(ERROR_INVALID_PARAMETER);
    if ((dwCreationFlags & refused_flags) || lpEnvironment || (lpStartupInfo->dwFlags & STARTF_USESTDHANDLES)) {
        FIXME("flags %#x, environment %p, startup flags %#x not supported\n", dwCreationFlags, lpEnvironment,
              lpStartupInfo->dwFlags);
        return fail(ERROR_NOT_SUPPORTED);
    }
    if ((dwCreationFlags & EXTENDED_STARTUPINFO_PRESENT) && lpStartupInfo->cb < sizeof(STARTUPINFOEXW))
        return fail(ERROR_INVALID_PARAMETER);

    /* The arguments split and converted in one pass, into one buffer;
     * argv[0] becomes the program's Unix path. */
    std::unique_ptr<char[]> words;
    std::vector<char *> argv;
    if (lpCommandLine)
        split_command_line_utf8(std::u16string_view(lpCommandLine, wcslen(lpCommandLine)), words, argv);
    else
        argv.push_back(nullptr);
    std::string program;
    /* NoDefaultCurrentDirectoryInExePath (exepath.cpp): a bare application name is looked up as a bare command is. */
    std::u16string app = lpApplicationName ? lpApplicationName : u"";
    bool opted_out = lpApplicationName && app.find_first_of(u"\\/:") == app.npos &&
                     !NeedCurrentDirectoryForExePathW(app.c_str());
    std::u16string asked = lpApplicationName ? app : utf8_to_utf16(argv[0]);
    bool found = lpApplicationName && !opted_out ? unix_path_of(app, program) : find_program(asked, program);
    /* Windows' command interpreter by its bare name, and none here: the user's shell stands in. */
    if (names_command_interpreter(asked) && (!found || access(program.c_str(), F_OK))) {
        if (!stand_in_for_command_interpreter(argv, program))
            return fail(GetLastError());
    } else if (!found)
        return fail(GetLastError());
    argv[0] = program.data();
    argv.push_back(nullptr);

    std::string dir;
    if (lpCurrentDirectory) {
        struct stat st;
        if (!unix_path_of(lpCurrentDirectory, dir) || stat(dir.c_str(), &st) || !S_ISDIR(st.st_mode))
            return fail(ERROR_DIRECTORY);
    }
    if (machine)
        if (!check_machine(program, *static_cast<const USHORT *>(machine->value)))
            return fail(GetLastError());

    /* The program, its arguments and its directory are settled: a route that
     * runs it another way takes over here, and holds the ending signals for
     * its process as the spawn below does. A PE image runs in the PE runner,
     * given the exact command line (pe_runner.cpp). */
    std::vector<std::string> runner_args;
    if (!route_pe_image(argv, runner_args, lpCommandLine ? lpCommandLine : lpApplicationName))
        return fail(GetLastError());

    spawn_request req;
    req.path = argv[0];
    req.argv = argv.data();
    req.envp = environ;
    req.dir = lpCurrentDirectory ? dir.c_str() : nullptr;
    req.set_nice = nice_of_class(dwCreationFlags, req.nice);
    req.inherit_fds = bInheritHandles;

    /* From here until the child is in a job, waited for or its handle
     * closed, the ending signals wait (signal_window.cpp); the child starts
     * with the caller's own mask. */
    enter_signal_window();
    keep_child_statuses();
    /* A console of its own is a terminal window of its own where the desktop has one (console_route.cpp). */
    if (wants_own_console(dwCreationFlags)) {
        const char *why = "";
        switch (start_in_new_window(req, console_look_of(lpStartupInfo), *lpProcessInformation, why)) {
        case console_outcome::started:
            process_state_from_handle(lpProcessInformation->hProcess)->in_signal_window = true;
            return TRUE;
        case console_outcome::failed:
            close_signal_window();
            return FALSE;
        case console_outcome::shared:
            break;
        }
        RELAY("%s: the program shares our terminal\n", why);
    }
    pid_t pid = spawn_process(req);
    if (pid < 0) {
        DWORD error = GetLastError();
        close_signal_window();
        return fail(error);
    }

    auto state = std::make_shared<process_state>();
    bool followed = platform::follow_child(pid, state->child);
    int follow_errno = errno;
    HANDLE process = followed ? new_process_handle(state) : nullptr;
    HANDLE thread = process ? handle_alloc(new thread_object(state)) : nullptr;
    if (!thread) {
        /* No handle to give back: the child must not run on unseen. */
        DWORD error = followed ? GetLastError() : win_error_from_errno(follow_errno);
        kill(pid, SIGKILL);
        wait_process_end(*state, INFINITE);
        reap_process(*state);
        if (process)
            CloseHandle(process);
        close_signal_window();
        return fail(error);
    }
    state->in_signal_window = true;
    lpProcessInformation->hProcess = process;
    lpProcessInformation->hThread = thread;
    lpProcessInformation->dwProcessId = (DWORD)pid;
    lpProcessInformation->dwThreadId = (DWORD)pid; /* the main thread's id is the pid */
    return TRUE;
}

/* The Unix path of the application executed in a new process (as cheaply as
 * the platform can start one), argv from the command line split by the C
 * runtime's rules. */
extern "C" BOOL WINAPI CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                      LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                      LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                      DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                      LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation)
{
    RELAY("(%s, %s, %p, %p, %d, %#x, %p, %s, %p, %p)\n", debugstr_w(lpApplicationName), debugstr_w(lpCommandLine),
          lpProcessAttributes, lpThreadAttributes, bInheritHandles, dwCreationFlags, lpEnvironment,
          debugstr_w(lpCurrentDirectory), lpStartupInfo, lpProcessInformation);
    const _PROC_THREAD_ATTRIBUTE_LIST *list = attribute_list(lpStartupInfo, dwCreationFlags);
    const proc_thread_attribute *machine = find_attribute(list, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE);
    if (lpStartupInfo)
        RELAY("startup info: cb %u, dwFlags %#x, wShowWindow %u, lpTitle %s, attribute list %p, machine %#x\n",
              lpStartupInfo->cb, lpStartupInfo->dwFlags, lpStartupInfo->wShowWindow, debugstr_w(lpStartupInfo->lpTitle),
              list, machine ? *static_cast<const USHORT *>(machine->value) : 0);

    BOOL ret = create_process(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags, lpEnvironment,
                              lpCurrentDirectory, lpStartupInfo, machine, lpProcessInformation);
    if (ret)
        RELAY("-> TRUE, process %p, thread %p, pid %u\n", lpProcessInformation->hProcess,
              lpProcessInformation->hThread, lpProcessInformation->dwProcessId);
    else
        RELAY("-> FALSE, error %u\n", GetLastError());
    return ret;
}

/* fflush of the C runtime's streams, then _exit: Linux keeps the code's low 8
 * bits. Signals held for a child not yet in a job arrive first, as they would
 * have without the hold. Built with the sanitizers, the leak check that exit
 * would have run runs here. */
extern "C" void WINAPI ExitProcess(UINT uExitCode)
{
    fflush(NULL);
    end_signal_windows();
#if KIVO_LEAK_CHECKED
    /* The check reads the threads in /proc: without it, there is no check to run. */
    if (access("/proc/self/task", R_OK) == 0)
        __lsan_do_leak_check();
#endif
    _exit((int)uExitCode);
}
