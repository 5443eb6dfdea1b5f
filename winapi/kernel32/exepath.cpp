/* Whether a search for a program looks in the current directory. */
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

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
