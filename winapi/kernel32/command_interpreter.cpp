/* The user's shell where Windows' command interpreter is asked for by its
 * bare name (CreateProcessW, GetBinaryTypeW) and none is found: `start` alone
 * opens it, as it opens cmd.exe on Windows. A cmd.exe that the search finds is
 * started as it is; this stands in only where there is none. Its command line
 * is not translated: "cmd /c dir" is refused, with a word on how to run a
 * shell command. */
#include "internal/command_interpreter.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <windows.h>

#include "base/error.h"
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

} // namespace kivo
