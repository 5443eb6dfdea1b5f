/* The running program's own file: the helpers (documents, console host, PE
 * runner) are installed beside it or relative to it. */
#include <errno.h>
#include <string.h>

#include "internal/exepath.h"
#include "internal/own_program.h"
#include "internal/startup.h"
#include "base/platform/platform.h"

namespace kivo {

bool own_program_file(std::string &path)
{
    const char *argv0 = unix_program_name();
    std::string found;
    if (platform::executable_path(argv0, path))
        return true;
    if (!argv0 || strchr(argv0, '/') || !find_on_unix_path(argv0, found))
        return false;
    return platform::executable_path(found.c_str(), path);
}

} // namespace kivo
