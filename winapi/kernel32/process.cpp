/* CreateProcessW on Linux: the application becomes a Unix path and argv[0],
 * the command line is split as the child's C runtime would split it, and the
 * program is executed with our environment. ExitProcess ends this process.
 *
 * Relay trace: channel "process" (KIVODEBUG=trace+process) shows every call
 * with its arguments, its start-up record and its result.
 *
 * Creation flags: the priority classes set the child's nice value (priority.cpp);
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
#include "internal/exit_status.h"
#include "internal/pe_runner.h"
#include "base/text.h"
#include "internal/attrlist.h"
#include "internal/console_route.h"
#include "internal/binarytype.h"
#include "internal/priority.h"
#include "internal/process_exit.h"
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

/* A DOS name, completed like GetFullPathNameW (dos_to_unix does), as a Unix path. */
bool unix_path_of(std::u16string_view dos, std::string &unix_path) { return dos_to_unix(dos, unix_path); }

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
    if (!probe_image(unix_path, nullptr, info))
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

/* What CreateProcessW cannot take: 0, or the error to fail with. */
static DWORD refusal_of(LPCWSTR application, LPCWSTR command_line, DWORD flags, LPVOID environment,
                        const STARTUPINFOW *si, const PROCESS_INFORMATION *pi)
{
    if (!si || !pi || (!application && !command_line))
        return ERROR_INVALID_PARAMETER;
    if ((flags & refused_flags) || environment || (si->dwFlags & STARTF_USESTDHANDLES)) {
        FIXME("flags %#x, environment %p, startup flags %#x not supported\n", flags, environment, si->dwFlags);
        return ERROR_NOT_SUPPORTED;
    }
    if ((flags & EXTENDED_STARTUPINFO_PRESENT) && si->cb < sizeof(STARTUPINFOEXW))
        return ERROR_INVALID_PARAMETER;
    return 0;
}

namespace {

/* The Unix side of a CreateProcessW: what to execute, with which arguments, where. */
struct unix_command {
    std::unique_ptr<char[]> words;         /* the arguments, split and converted in one piece */
    std::vector<char *> argv;              /* argv[0] is program, the rest point into words; NULL-ended */
    std::string program;                   /* the Unix path of the application */
    std::string dir;                       /* the working directory; empty: ours */
    std::vector<std::string> runner_storage; /* what the PE route's command holds */
    bool stand_in = false;                 /* the user's shell, for the command interpreter */
};

} // namespace

/* The program and its argv: the command line split as the child's C runtime
 * splits it, argv[0] the Unix path of the application (named, or the command
 * line's first word looked up). */
static bool command_of(LPCWSTR application, LPWSTR command_line, unix_command &cmd)
{
    if (command_line)
        split_command_line_utf8(std::u16string_view(command_line, wcslen(command_line)), cmd.words, cmd.argv);
    else
        cmd.argv.push_back(nullptr);
    /* NoDefaultCurrentDirectoryInExePath (exepath.cpp): a bare application name is looked up as a bare command is. */
    std::u16string app = application ? application : u"";
    bool opted_out =
        application && app.find_first_of(u"\\/:") == app.npos && !NeedCurrentDirectoryForExePathW(app.c_str());
    std::u16string asked = application ? app : utf8_to_utf16(cmd.argv[0]);
    bool found = application && !opted_out ? unix_path_of(app, cmd.program) : find_program(asked, cmd.program);
    /* Windows' command interpreter by its bare name, and none here: the user's shell stands in. */
    if (names_command_interpreter(asked) && (!found || access(cmd.program.c_str(), F_OK))) {
        if (!(cmd.stand_in = stand_in_for_command_interpreter(cmd.argv, cmd.program)))
            return false;
    } else if (!found)
        return false;
    cmd.argv[0] = cmd.program.data();
    cmd.argv.push_back(nullptr);
    return true;
}

/* The working directory, which must be one we may enter; none given: ours. */
static bool directory_of(LPCWSTR directory, unix_command &cmd)
{
    if (directory && (!unix_path_of(directory, cmd.dir) || !directory_to_enter(cmd.dir.c_str()))) {
        SetLastError(ERROR_DIRECTORY);
        return false;
    }
    return true;
}

/* CreateProcessW less its trace; machine is the attribute forcing the image's machine, or NULL;
 * placement where the program runs (attrlist.cpp), or NULL. */
static BOOL create_process(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, BOOL bInheritHandles,
                           DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                           LPSTARTUPINFOW lpStartupInfo, const proc_thread_attribute *machine,
                           const platform::placement *placement, LPPROCESS_INFORMATION lpProcessInformation)
{
    if (DWORD error = refusal_of(lpApplicationName, lpCommandLine, dwCreationFlags, lpEnvironment, lpStartupInfo,
                                 lpProcessInformation))
        return fail(error);
    /* Kept with a child that waits in our memory until it has executed (spawn.h). */
    auto kept = std::make_shared<unix_command>();
    unix_command &cmd = *kept;
    if (!command_of(lpApplicationName, lpCommandLine, cmd) || !directory_of(lpCurrentDirectory, cmd))
        return FALSE;
    if (machine && !check_machine(cmd.program, *static_cast<const USHORT *>(machine->value)))
        return FALSE;
    /* The program, its arguments and its directory are settled: a route that
     * runs it another way takes over here, and holds the ending signals for
     * its process as the spawn below does. A PE image runs in the PE runner,
     * given the exact command line (pe_runner.cpp). */
    if (!route_pe_image(cmd.argv, cmd.runner_storage, lpCommandLine ? lpCommandLine : lpApplicationName))
        return FALSE;

    spawn_request req;
    req.path = cmd.argv[0];
    req.argv = cmd.argv.data();
    req.envp = environ;
    req.dir = lpCurrentDirectory ? cmd.dir.c_str() : nullptr;
    req.dir_checked = true;
    req.storage = kept;
    req.set_nice = nice_of_class(dwCreationFlags, req.nice);
    req.inherit_fds = bInheritHandles;
    req.placement = placement;
    req.hold = true;

    keep_child_statuses();
    /* A console of its own is a terminal window of its own where the desktop has one (console_route.cpp). */
    if (wants_own_console(dwCreationFlags)) {
        /* Until the program is in a job, waited for or its handle closed, the
         * ending signals wait (signal_window.cpp), as for a child of ours. */
        enter_signal_window();
        const char *why = "";
        switch (start_in_new_window(req, console_look_of(lpStartupInfo), *lpProcessInformation, why)) {
        case console_outcome::started:
            process_state_from_handle(lpProcessInformation->hProcess)->in_signal_window = true;
            return TRUE;
        case console_outcome::failed:
            close_signal_window();
            return FALSE;
        case console_outcome::shared:
            close_signal_window();
            break;
        }
        RELAY("%s: the program shares our terminal\n", why);
    }
    pid_t pid;
    HANDLE thread;
    HANDLE process = start_held_child(req, &thread, &pid);
    if (!process)
        return FALSE;
    if (cmd.stand_in) /* in our terminal, which it needs (command_interpreter.cpp) */
        wait_for_it_at_exit(process);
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

    platform::placement where;
    bool placed = false;
    BOOL ret = placement_of(list, where, placed) &&
               create_process(lpApplicationName, lpCommandLine, bInheritHandles, dwCreationFlags, lpEnvironment,
                              lpCurrentDirectory, lpStartupInfo, machine, placed ? &where : nullptr,
                              lpProcessInformation);
    if (ret)
        RELAY("-> TRUE, process %p, thread %p, pid %u\n", lpProcessInformation->hProcess,
              lpProcessInformation->hThread, lpProcessInformation->dwProcessId);
    else
        RELAY("-> FALSE, error %u\n", GetLastError());
    return ret;
}

/* Ends this process by the signal that ended the child whose code it passes
 * on, as a shell would see the child end, so that a shell that waits for us
 * stops its loop at Ctrl+C as for the program run alone; without a core dump
 * of ours (the child's is the one that counts). */
static void end_by_signal(int sig)
{
    platform::forgo_core_dump();
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigaction(sig, &sa, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}

/* The calls registered for the end (process_exit.h), fflush of the C
 * runtime's streams, then _exit: Linux keeps 8 bits of the code
 * (exit_status_of). A program that has our terminal to itself and was not
 * waited for is waited for first, its code ours. A child still waiting for its
 * verdict outlives us, left behind, and its exec's
 * answer is awaited. What a failed exec (said on the err line) would make a
 * success or a shell's 127 ends as 1, a failure: a code of 0 while one failed
 * now, or the 127 that GetExitCodeProcess gave for one. Signals held for a
 * child not yet in a job arrive first, as they would have without the hold. A
 * code of 128 + N that GetExitCodeProcess gave for a child ended by signal N
 * ends us by N. Built with the sanitizers, the leak check that exit would have
 * run runs here. */
extern "C" void WINAPI ExitProcess(UINT uExitCode)
{
    kivo::run_exit_calls(uExitCode);
    fflush(NULL);
    uExitCode = exit_code_at_exit(uExitCode);
    code_origin origin = origin_of_exit_code(uExitCode);
    if ((!let_all_processes_go() && uExitCode == 0) || origin.failed_exec)
        uExitCode = 1;
    end_signal_windows();
#if KIVO_LEAK_CHECKED
    /* The check reads the threads in /proc: without it, there is no check to run. */
    if (access("/proc/self/task", R_OK) == 0)
        __lsan_do_leak_check();
#endif
    if (origin.signal)
        end_by_signal(origin.signal);
    _exit(kivo::exit_status_of(uExitCode));
}
