/* Where programs are found: along the Unix PATH, and whether a search looks
 * in the current directory. */
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/exepath.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

namespace kivo {

bool find_on_unix_path(std::string_view name, std::string &unix_path)
{
    const char *value = getenv("PATH");
    std::string_view list = value ? value : "/usr/local/bin:/usr/bin:/bin";
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view dir = list.substr(start, end - start);
        start = end + 1;
        if (dir.empty() || dir[0] != '/')
            continue;
        std::string candidate(dir);
        if (candidate.back() != '/')
            candidate += '/';
        candidate += name;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            unix_path = std::move(candidate);
            return true;
        }
    }
    return false;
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
