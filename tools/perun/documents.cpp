/* The runner's 32-bit layer has no GIO to open documents with: when the shell
 * route needs an application, the request is handed to the native build's
 * launcher, which runs it again with GIO in this same process (same pid):
 * the program found beside the runner under the name start-documents is
 * executed with the launcher's own arguments (the argument vector the
 * runtime gave wmain, as UTF-8) and the unchanged environment. Nothing before
 * this point has side effects, so running the request again is safe; the
 * trace lines of the option loop and the search then appear twice. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "internal/text.h"
#include "kivo/debug.h"
#include "platform/platform.h"
#include "shell32/gio_open.h"

KIVO_DEFAULT_DEBUG_CHANNEL(shell);

extern char **environ;

namespace kivo {

/* The helper beside the runner. */
static std::string documents_helper()
{
    std::string self;
    if (!platform::executable_path(self))
        return "";
    return self.substr(0, self.rfind('/') + 1) + "start-documents";
}

BOOL open_with_application(const open_request &, HANDLE *process)
{
    *process = nullptr;
    std::string helper = documents_helper();
    int argc = *__p___argc();
    char16_t **wargv = *__p___wargv();
    std::vector<std::string> args{helper};
    for (int i = 1; i < argc; i++)
        args.push_back(utf16_to_utf8(wargv[i]));
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    TRACE("handing the request to %s\n", helper.c_str());
    if (!helper.empty())
        execve(helper.c_str(), argv.data(), environ);
    WARN("cannot run %s (%s): documents and URLs cannot be opened\n", helper.c_str(), strerror(errno));
    SetLastError(ERROR_NO_ASSOCIATION);
    return FALSE;
}

} // namespace kivo
