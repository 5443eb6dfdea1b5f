/* Children started through CreateProcessW for the tests of the layer's
 * processes, waits and jobs, and what /proc tells of them. */
#ifndef START_TESTS_UNIT_CHILD_PROCESSES_H
#define START_TESTS_UNIT_CHILD_PROCESSES_H

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <string>

#include <windows.h>

/* Starts a child with CreateProcessW and keeps the result, the last error and the handles together
   for the other helpers. end_child closes both handles, so it comes after any wait_code on the
   same child. */
struct started {
    BOOL ok;
    DWORD error;
    PROCESS_INFORMATION pi;
};

/* cmdline is taken by value because CreateProcessW may write to the buffer it is given. */
inline started create(const std::u16string &app, std::u16string cmdline, DWORD flags = 0, const WCHAR *dir = nullptr,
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

inline DWORD wait_code(HANDLE process)
{
    EXPECT_EQ(WaitForSingleObject(process, INFINITE), (DWORD)WAIT_OBJECT_0);
    DWORD code = 0xdead;
    EXPECT_TRUE(GetExitCodeProcess(process, &code));
    return code;
}

inline std::string status_line(DWORD pid, const std::string &name)
{
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    /* The 2 skips the colon and the tab that follow the name in /proc status lines. */
    while (std::getline(f, line))
        if (line.rfind(name + ":", 0) == 0)
            return line.substr(name.size() + 2);
    return "";
}

/* Kills the child and closes its handles. */
inline void end_child(started &s)
{
    /* Needs a child that did start: after a failed create the pid in pi is 0, which kill takes as
       the caller's whole process group. */
    kill((pid_t)s.pi.dwProcessId, SIGKILL);
    WaitForSingleObject(s.pi.hProcess, INFINITE);
    CloseHandle(s.pi.hThread);
    CloseHandle(s.pi.hProcess);
}

#endif
