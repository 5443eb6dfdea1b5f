/* The Windows view of the Unix environment. It is only read here: a child
 * receives the Unix environment exactly as this process did. */
#include <stdlib.h>
#include <string.h>

#include "internal/dospath.h"
#include "base/text.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(environ);

extern char **environ;

namespace kivo {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c + 0x20) : c; }

bool is_ascii(std::string_view s)
{
    for (char c : s)
        if ((unsigned char)c >= 0x80)
            return false;
    return true;
}

/* Equal without case, both names being ASCII. */
bool ascii_equal_ignore_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); i++)
        if (a[i] != b[i] && ascii_lower(a[i]) != ascii_lower(b[i]))
            return false;
    return true;
}

/* The value of the variable called name, compared as Windows does, without
 * case (an exact match first). matched receives the name as it is spelled.
 * ASCII names, the usual ones, are compared as they are; any other pair is
 * compared in UTF-16. A name above ASCII folds to an ASCII one only through
 * the units of folded_from_above_ascii, so without them only names of the same
 * length can match an ASCII name. */
const char *lookup(const std::string &name, std::string &matched)
{
    if (name.empty() || name.find('=') != std::string::npos)
        return nullptr;
    if (const char *v = getenv(name.c_str())) {
        matched = name;
        return v;
    }
    bool ascii_name = is_ascii(name);
    bool same_length_only = ascii_name;
    for (char c : name)
        if (folded_from_above_ascii(ascii_lower(c)))
            same_length_only = false;
    std::u16string wanted;
    for (char **e = environ; e && *e; e++) {
        if (same_length_only) {
            /* Most names differ at once: compare before looking for the '='. */
            const char *c = *e;
            size_t k = 0;
            while (k < name.size() && c[k] && ascii_lower(c[k]) == ascii_lower(name[k]))
                k++;
            if (k < name.size() || c[k] != '=')
                continue;
        }
        const char *eq = strchr(*e, '=');
        if (!eq || eq == *e)
            continue;
        std::string_view candidate(*e, eq - *e);
        if (same_length_only && candidate.size() != name.size())
            continue;
        bool same;
        if (ascii_name && is_ascii(candidate))
            same = ascii_equal_ignore_case(candidate, name);
        else {
            if (wanted.empty())
                wanted = utf8_to_utf16(name);
            same = equal_ignore_case(utf8_to_utf16(candidate), wanted);
        }
        if (same) {
            matched = candidate;
            return eq + 1;
        }
    }
    return nullptr;
}

/* PATH in any case; a name with other than ASCII letters cannot fold to it. */
bool is_path_variable(std::string_view name) { return ascii_equal_ignore_case(name, "PATH"); }

/* PATH's DOS form, kept while PATH stays what it was: a caller that asks
 * again for the room it needs (a long PATH) has it converted once. */
std::u16string path_in_dos_form(const char *unix_list)
{
    static struct kept_path {
        std::string unix_list;
        std::u16string dos;
    } &kept = *new kept_path;
    if (kept.dos.empty() || kept.unix_list != unix_list) {
        kept.unix_list = unix_list;
        kept.dos = dos_path_list(unix_list);
    }
    return kept.dos;
}

} // namespace

} // namespace kivo

/* getenv in UTF-16, names without case, PATH in DOS form; the usual buffer rule. */
extern "C" DWORD WINAPI GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize)
{
    DWORD ret = 0;
    std::u16string value;
    std::string matched;
    const char *unix_value = lpName ? kivo::lookup(kivo::utf16_to_utf8(lpName), matched) : nullptr;

    if (!lpName)
        SetLastError(ERROR_INVALID_PARAMETER);
    else if (!unix_value)
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
    else {
        value = kivo::is_path_variable(matched) ? kivo::path_in_dos_form(unix_value) : kivo::utf8_to_utf16(unix_value);
        if (!lpBuffer || value.size() >= nSize)
            ret = (DWORD)value.size() + 1; /* the room needed; the buffer is left alone */
        else {
            value.copy(lpBuffer, value.size());
            lpBuffer[value.size()] = 0;
            ret = (DWORD)value.size();
            if (!ret)
                SetLastError(ERROR_SUCCESS); /* empty, not missing */
        }
    }
    RELAY("(%s, %p, %u) -> %u %s\n", debugstr_w(lpName), lpBuffer, nSize, ret,
          ret && ret == value.size() ? debugstr_w(value.c_str()) : "");
    return ret;
}
