/* Starting the target: an executable is created directly, anything else goes to
 * the shell (retried with the PATHEXT extensions); then exit at once or wait. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "cmdline.h"
#include "kivo/kept.h"
#include "kivo/wstr.h"
#include "launch.h"
#include "messages.h"
#include "placement.h"
#include "priority.h"
#include "resolve.h"
#include "settings.h"

/* Missing from older Windows headers: attribute 25, an input attribute. */
#ifndef PROC_THREAD_ATTRIBUTE_MACHINE_TYPE
#define PROC_THREAD_ATTRIBUTE_MACHINE_TYPE 0x00020019
#endif

/* Where the program runs (placement.h): its attributes point here, so it lives as long as the list. */
static struct placement where;

void create_process_directly(void)
{
    STARTUPINFOEXW si;
    PROCESS_INFORMATION process_information;
    WCHAR *commandline;
    DWORD attributes;
    size_t file_len, params_len;
    int len;

    memset(&si, 0, sizeof(si));
    si.StartupInfo.cb = sizeof(si.StartupInfo);

    /* The two quotes around the file, the space after them and the terminator. */
    len = (int)(wcslen(opts.sei.lpFile) + wcslen(opts.sei.lpParameters) + 4);

    /* Without /affinity and /node, the list is /machine's alone, as ever. */
    settle_placement(&where);
    attributes = (opts.machine ? 1 : 0) + placement_attributes(&where);
    if (attributes) {
        SIZE_T size = 1024;
        LPPROC_THREAD_ATTRIBUTE_LIST list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(malloc(size));

        if (!list)
            fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, opts.sei.lpFile);
        kivo_kept(list);
        /* No result is examined: 1024 bytes hold a list of these few attributes, and
         * a list left without the machine starts the image for its own machine, as
         * without /machine. */
        InitializeProcThreadAttributeList(list, attributes, 0, &size);
        if (opts.machine)
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_MACHINE_TYPE, &opts.machine,
                                      sizeof(opts.machine), NULL, NULL);
        add_placement_attributes(list, &where);
        opts.creation_flags |= EXTENDED_STARTUPINFO_PRESENT;
        si.StartupInfo.cb = sizeof(si);
        si.lpAttributeList = list;
    }

    /* The parameters moved up where they stand, the quoted file before them: a long line's pages
     * are the ones already written (realloc keeps them), where a copy would touch as many anew.
     * lpParameters stays what it was, within the command line. */
    file_len = wcslen(opts.sei.lpFile);
    params_len = (size_t)len - file_len - 4;
    commandline = static_cast<WCHAR *>(realloc(const_cast<WCHAR *>(opts.sei.lpParameters), len * sizeof(WCHAR)));
    if (!commandline)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, opts.sei.lpFile);
    kivo_kept(commandline);
    memmove(commandline + file_len + 3, commandline, (params_len + 1) * sizeof(WCHAR));
    commandline[0] = '"';
    memcpy(commandline + 1, opts.sei.lpFile, file_len * sizeof(WCHAR));
    commandline[file_len + 1] = '"';
    commandline[file_len + 2] = ' ';
    opts.sei.lpParameters = commandline + file_len + 3;

    si.StartupInfo.wShowWindow = (WORD)opts.sei.nShow;
    si.StartupInfo.dwFlags = STARTF_USESHOWWINDOW;
    si.StartupInfo.lpTitle = opts.title;

    if (!CreateProcessW(opts.sei.lpFile, commandline, NULL, NULL, opts.cp_inherit, opts.creation_flags, NULL,
                        opts.sei.lpDirectory, &si.StartupInfo, &process_information)) {
        DWORD error = GetLastError();
        hint_placement_failure(&where, error);
        hint_failed_start(opts.sei.lpFile, error, TRUE);
        fatal_string_error(STRING_EXECFAIL, error, opts.sei.lpFile);
    }

    opts.sei.hProcess = process_information.hProcess;
    say_priority_shortfall(opts.sei.hProcess, asked_priority_class());
}

WCHAR **unix_further_documents;

/* The parameters of a request whose documents follow /unix: each a Unix
 * name, relative ones in the current directory, as its DOS name, which the
 * shell takes as any other (the shell cannot tell a Unix name from a Windows
 * one: "/tmp/a" is a name on the current drive, "a\\b" a path, "c:x" one on
 * a drive, and a Unix name may hold '"', which no Windows name can); a URL
 * that is no file stays a URL. The DOS names hold no quote, so the joined
 * string splits back into them. */
static WCHAR *unix_documents_parameters(WCHAR **args)
{
    static WCHAR **names; /* kept, as every name the launcher makes */
    size_t n = 0;
    WCHAR *joined;

    while (args[n])
        n++;
    names = static_cast<WCHAR **>(malloc((n + 1) * sizeof(*names)));
    if (!names)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, opts.sei.lpFile);
    for (size_t k = 0; k < n; k++)
        names[k] = unix_document_name(args[k]);
    names[n] = NULL;
    joined = build_command_line(names);
    if (!joined)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, opts.sei.lpFile);
    return joined;
}

/* Whether the target takes documents: not a bare name that the search found
 * nowhere, which the shell may find along the Unix PATH as a program, whose
 * arguments are its own. */
static BOOL takes_documents(const WCHAR *target)
{
    return wcspbrk(target, WSTR("\\/:")) != NULL;
}

/* ShellExecuteExW with opts.sei, then with the PATHEXT retry; ends the process when every request fails. */
static void shell_requests(void)
{
    const WCHAR *filename;
    WCHAR *env, *name;
    DWORD size, shell_error;

    if (ShellExecuteExW(&opts.sei))
        return;
    shell_error = GetLastError();

    filename = opts.sei.lpFile;
    size = GetEnvironmentVariableW(WSTR("PATHEXT"), NULL, 0);
    if (!size) { /* no PATHEXT: report what the shell said, not the failed query */
        hint_failed_start(filename, shell_error, FALSE);
        fatal_string_error(STRING_EXECFAIL, shell_error, filename);
    }

    env = static_cast<WCHAR *>(malloc(size * sizeof(WCHAR)));
    if (!env)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, filename);
    kivo_kept(env);
    /* Its result is not examined: env has the room the first call asked for, and
     * nothing in this one thread changes PATHEXT in between. */
    GetEnvironmentVariableW(WSTR("PATHEXT"), env, size);

    name = static_cast<WCHAR *>(malloc((size + wcslen(filename)) * sizeof(WCHAR)));
    if (!name)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, filename);
    opts.sei.lpFile = name;
    SetLastError(shell_error); /* what is reported when no item makes a request */

    for (WCHAR *start = env; start;) {
        WCHAR *ptr = wcschr(start, ';');
        if (ptr)
            *ptr = 0;
        if (*start) {
            wcscpy(name, filename);
            wcscat(name, start);
            if (ShellExecuteExW(&opts.sei))
                return;
        }
        start = ptr ? ptr + 1 : NULL;
    }

    shell_error = GetLastError();
    hint_failed_start(filename, shell_error, FALSE);
    fatal_string_error(STRING_EXECFAIL, shell_error, filename);
}

void shell_execute_with_retry(void)
{
    DWORD priority = asked_priority_class();

    /* The shell takes no start-up record nor creation flags: what it starts
     * inherits our CPUs and our priority. */
    settle_placement(&where);
    place_the_launcher(&where);
    take_priority_class(priority);

    if (unix_further_documents && takes_documents(opts.sei.lpFile)) {
        kivo_kept(opts.sei.lpParameters); /* the direct route's, kept as every string of opts */
        opts.sei.lpParameters = unix_documents_parameters(unix_further_documents);
    }
    shell_requests();
    say_where_the_shell_placed(&where);
    say_priority_shortfall(GetCurrentProcess(), priority);
}

void done(void)
{
    HANDLE hJob;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    DWORD exitcode;

    if (!(opts.sei.fMask & SEE_MASK_NOCLOSEPROCESS))
        ExitProcess(0);
    /* The shell may satisfy a request without starting a process: nothing to wait for. */
    if (!opts.sei.hProcess)
        ExitProcess(0);

    /* No result below is examined. Should Ctrl+C not be ignored, it ends the
     * launcher, and the job the child with it. A job that cannot be made, set or
     * joined leaves the child outside it: the wait and the exit code work as
     * before, only the end of the child with the launcher is lost. */
    SetConsoleCtrlHandler(NULL, TRUE);
    hJob = CreateJobObjectA(NULL, NULL);
    memset(&info, 0, sizeof(info));
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK | JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(hJob, JobObjectExtendedLimitInformation, &info, sizeof(info));
    AssignProcessToJobObject(hJob, opts.sei.hProcess);
    /* Without a timeout the wait returns only once the child has ended, or at once
     * for a handle that is no process, whose exit code cannot be read either:
     * exitcode keeps 0 then. */
    WaitForSingleObject(opts.sei.hProcess, INFINITE);
    exitcode = 0;
    GetExitCodeProcess(opts.sei.hProcess, &exitcode);
    ExitProcess(exitcode);
}
