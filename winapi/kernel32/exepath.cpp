/* Where programs are found: along the Unix PATH, and whether a search looks
 * in the current directory. */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/dirlist.h"
#include "internal/exepath.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

namespace kivo {

namespace {

bool is_program(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

/* name in dir: as it is, or (any_case) the first entry of the directory whose
 * DOS form is name's in another letter case, as a DOS name's component is found. */
bool program_in(std::string_view dir, std::string_view name, bool any_case, std::string &unix_path)
{
    std::string candidate(dir);
    if (candidate.back() != '/')
        candidate += '/';
    if (!any_case) {
        candidate += name;
    } else {
        auto listing = directory_listing(candidate);
        long found = listing ? listing->find(fold_name(dos_component(name))) : -1;
        if (found < 0 || listing->name((size_t)found) == name)
            return false; /* the exact name was the first pass's */
        candidate += listing->name((size_t)found);
    }
    if (!is_program(candidate))
        return false;
    unix_path = std::move(candidate);
    return true;
}

} // namespace

bool find_on_unix_path(std::string_view name, std::string &unix_path)
{
    const char *value = getenv("PATH");
    std::string_view list = value ? value : "/usr/local/bin:/usr/bin:/bin";
    /* The name as it is along the whole of PATH first, so that what a Unix
     * shell would run is what runs; then in any letter case, as Windows names go. */
    for (bool any_case : {false, true})
        for (size_t start = 0; start <= list.size() && !(any_case && (name.empty() || name.find('/') != name.npos));) {
            size_t end = list.find(':', start);
            if (end == std::string_view::npos)
                end = list.size();
            std::string_view dir = list.substr(start, end - start);
            start = end + 1;
            if (!dir.empty() && dir[0] == '/' && program_in(dir, name, any_case, unix_path))
                return true;
        }
    return false;
}

bool find_command(const std::string &name, std::string &program)
{
    if (name.find('/') != std::string::npos) {
        program = name;
        return access(name.c_str(), X_OK) == 0;
    }
    return find_on_unix_path(name, program);
}

} // namespace kivo

/* TRUE unless NoDefaultCurrentDirectoryInExePath is set (to any value, empty
 * too) and the name holds no backslash. The variable is the Unix one, its
 * name without case, as GetEnvironmentVariableW finds it; the last error is
 * left as it was. */
extern "C" BOOL WINAPI NeedCurrentDirectoryForExePathW(LPCWSTR ExeName)
{
    BOOL ret = TRUE;
    bool has_backslash = false;
    for (LPCWSTR p = ExeName; p && *p; p++)
        has_backslash |= *p == '\\';
    if (!has_backslash) {
        DWORD saved = GetLastError();
        ret = GetEnvironmentVariableW(u"NoDefaultCurrentDirectoryInExePath", nullptr, 0) == 0;
        SetLastError(saved);
    }
    RELAY("(%s) -> %d\n", debugstr_w(ExeName), ret);
    return ret;
}
