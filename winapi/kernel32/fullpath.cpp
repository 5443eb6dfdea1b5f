/* Full DOS names and the current directory. */
#include <algorithm>

#include "internal/dospath.h"
#include "base/text.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

/* Longer names than this have no full form (the length limit of the platform's names). */
#define MAX_FULL_NAME 32767

namespace kivo {

namespace {

bool is_sep(char16_t c) { return c == '\\' || c == '/'; }

bool has_drive(std::u16string_view s)
{
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}

char16_t upper_letter(char16_t c) { return c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c; }

/* root ("X:" or "\\server\share") + the components of base, then rest applied
 * on top: separators collapse, "." goes, ".." climbs but never above the root,
 * and the last component, if rest gave it, loses its trailing dots and spaces. Built in
 * one string: every component is written behind a backslash, so climbing is
 * cutting at the last one. */
std::u16string normalise(std::u16string_view root, std::u16string_view base, std::u16string_view rest)
{
    std::u16string out;
    out.reserve(root.size() + base.size() + rest.size() + 2);
    out.assign(root);
    const size_t floor = out.size();

    for (size_t pos = 0; pos < base.size();) {
        size_t end = pos;
        while (end < base.size() && !is_sep(base[end]))
            end++;
        if (end > pos) {
            out += '\\';
            out.append(base.substr(pos, end - pos));
        }
        pos = end + 1;
    }

    bool trailing_sep = !rest.empty() && is_sep(rest.back());
    size_t rest_from = out.size(); /* components behind this came from rest */
    for (size_t pos = 0;;) {
        size_t end = pos;
        while (end < rest.size() && !is_sep(rest[end]))
            end++;
        std::u16string_view part = rest.substr(pos, end - pos);
        if (part == u"..") {
            if (out.size() > floor)
                out.resize(out.find_last_of(u'\\'));
            rest_from = std::min(rest_from, out.size());
        } else if (!part.empty() && part != u".") {
            out += '\\';
            out.append(part);
        }
        if (end == rest.size())
            break;
        pos = end + 1;
    }

    /* The last component of the name as resolved ("a./." names a), unless a
     * separator ends the name. */
    if (!trailing_sep && out.size() > rest_from) {
        size_t start = out.find_last_of(u'\\') + 1;
        size_t end = out.size();
        while (end > start && (out[end - 1] == '.' || out[end - 1] == ' '))
            end--;
        if (end == start) {
            out.resize(start - 1);
            trailing_sep = true; /* "a\..." names a\ */
        } else {
            out.resize(end);
        }
    }

    bool unc = root.size() >= 2 && is_sep(root[0]);
    if (out.size() == floor ? !unc || trailing_sep : trailing_sep)
        out += '\\';
    return out;
}

/* X:\a\b as normalise would write it: upper-case drive, backslashes only,
 * no empty, "." or ".." component, and a last component without trailing dots
 * or spaces (or a trailing backslash). Most names given are already so. */
bool is_full_already(std::u16string_view name)
{
    if (name.size() < 3 || name[0] < 'A' || name[0] > 'Z' || name[1] != ':' || name[2] != '\\')
        return false;
    size_t start = 3; /* of the current component */
    for (size_t i = 3; i <= name.size(); i++) {
        if (i < name.size() && name[i] != '\\') {
            if (name[i] == '/')
                return false;
            continue;
        }
        std::u16string_view comp = name.substr(start, i - start);
        if (i == name.size()) /* the last: empty only behind a trailing backslash */
            return comp.empty() || (comp != u"." && comp != u".." && comp.back() != '.' && comp.back() != ' ');
        if (comp.empty() || comp == u"." || comp == u"..")
            return false;
        start = i + 1;
    }
    return true;
}

} // namespace

bool is_full_dos_name(std::u16string_view name) { return name.size() <= MAX_FULL_NAME && is_full_already(name); }

bool full_dos_name(std::u16string_view name, std::u16string &full)
{
    if (name.empty()) {
        SetLastError(ERROR_INVALID_NAME);
        return false;
    }
    if (name.size() >= 4 && name.substr(0, 4) == u"\\\\?\\") {
        full = name;
        return true;
    }

    if (name.size() >= 2 && is_sep(name[0]) && is_sep(name[1])) {
        /* \\server\share\rest */
        size_t server_end = 2;
        while (server_end < name.size() && !is_sep(name[server_end]))
            server_end++;
        size_t share_end = server_end < name.size() ? server_end + 1 : server_end;
        while (share_end < name.size() && !is_sep(name[share_end]))
            share_end++;
        std::u16string root = u"\\\\";
        root += name.substr(2, server_end - 2);
        if (share_end > server_end + 1) {
            root += '\\';
            root += name.substr(server_end + 1, share_end - server_end - 1);
        }
        full = normalise(root, u"", name.substr(share_end));
    } else if (is_full_already(name)) {
        full.assign(name);
    } else if (has_drive(name) && name.size() > 2 && is_sep(name[2])) {
        std::u16string root{upper_letter(name[0]), ':'};
        full = normalise(root, u"", name.substr(2));
    } else {
        std::u16string cwd = current_dos_directory();
        if (cwd.empty())
            return false;
        std::u16string_view cwd_root = std::u16string_view(cwd).substr(0, 2);
        if (has_drive(name)) {
            /* C:x: the current directory when it is on C:, else the root of C: */
            std::u16string root{upper_letter(name[0]), ':'};
            bool here = upper_letter(cwd[0]) == root[0];
            full = normalise(root, here ? std::u16string_view(cwd).substr(2) : u"", name.substr(2));
        } else if (is_sep(name[0])) {
            full = normalise(cwd_root, u"", name); /* rooted: the current drive */
        } else {
            full = normalise(cwd_root, std::u16string_view(cwd).substr(2), name);
        }
    }
    if (full.size() > MAX_FULL_NAME) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

} // namespace kivo

/* Lexical, as on Windows: the file system is not consulted, only the current
 * directory (getcwd in DOS form). */
extern "C" DWORD WINAPI GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer,
                                         LPWSTR *lpFilePart)
{
    std::u16string full;
    DWORD ret;

    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        ret = 0;
    } else if (!kivo::full_dos_name(lpFileName, full)) {
        ret = 0;
    } else if (!lpBuffer || full.size() >= nBufferLength) {
        ret = (DWORD)full.size() + 1; /* the room needed, terminator included; the buffer is left alone */
    } else {
        full.copy(lpBuffer, full.size());
        lpBuffer[full.size()] = 0;
        if (lpFilePart) {
            size_t last = full.find_last_of(u"\\/");
            *lpFilePart = last == std::u16string::npos ? lpBuffer : last + 1 == full.size() ? nullptr
                                                                                             : lpBuffer + last + 1;
        }
        ret = (DWORD)full.size();
    }
    RELAY("(%s, %u, %p, %p) -> %u %s\n", debugstr_w(lpFileName), nBufferLength, lpBuffer, lpFilePart, ret,
          ret && ret <= full.size() ? debugstr_w(full.c_str()) : "");
    return ret;
}

/* getcwd in DOS form, with the same buffer rule as GetFullPathNameW. */
extern "C" DWORD WINAPI GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer)
{
    std::u16string dir = kivo::current_dos_directory();
    DWORD ret;

    if (dir.empty())
        ret = 0;
    else if (!lpBuffer || dir.size() >= nBufferLength)
        ret = (DWORD)dir.size() + 1;
    else {
        dir.copy(lpBuffer, dir.size());
        lpBuffer[dir.size()] = 0;
        ret = (DWORD)dir.size();
    }
    RELAY("(%u, %p) -> %u %s\n", nBufferLength, lpBuffer, ret, debugstr_w(dir.c_str()));
    return ret;
}
