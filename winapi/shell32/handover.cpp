/* The shell of a static program: opening a document hands the whole request
 * over to the dynamic helper (handover.h). Everything before this point only
 * looks (options, search, the shell's checks of the targets), so the helper
 * can run it all again; trace lines of those steps appear twice. */
#include "internal/handover.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/gio_open.h"
#include "internal/own_program.h"
#include "base/text.h"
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

/* The argument vector the runtime gave the program's entry point, as UTF-8. */
std::vector<std::string> runtime_arguments()
{
    std::vector<std::string> args;
    char16_t **argv = *__p___wargv();
    for (int i = 0; argv && i < *__p___argc(); i++)
        args.push_back(utf16_to_utf8(argv[i]));
    return args;
}

} // namespace

void hand_over_to_documents_helper(const std::vector<std::string> &args)
{
    SetLastError(ERROR_NO_ASSOCIATION);
    std::string program, helper, looked;
    if (!own_program_file(program)) {
        WARN("cannot find this program's file (%s): documents and URLs cannot be opened\n", strerror(errno));
        return;
    }
    if (!find_helper(program, helper, looked)) {
        WARN("no %s: documents and URLs cannot be opened\n", looked.c_str());
        return;
    }
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    if (argv.empty())
        argv.push_back(helper.data());
    argv.push_back(nullptr);
    TRACE("handing over to %s\n", helper.c_str());
    execve(helper.c_str(), argv.data(), environ);
    WARN("cannot run %s (%s): documents and URLs cannot be opened\n", helper.c_str(), strerror(errno));
    SetLastError(ERROR_NO_ASSOCIATION);
}

/* The first request that needs an application hands over; should that fail,
 * this and every later one fails as without GIO, the warning given once. */
BOOL open_with_application(const open_request &, HANDLE *process)
{
    static bool failed;
    *process = nullptr;
    if (!failed)
        hand_over_to_documents_helper(runtime_arguments());
    failed = true;
    SetLastError(ERROR_NO_ASSOCIATION);
    return FALSE;
}

} // namespace kivo
