/* DOS names <-> Unix paths: Z: is the Unix root, other drives are the
 * dosdevices symlinks of the prefix; names are matched without case where the
 * exact name does not exist. */
#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/dospath.h"
#include "internal/error.h"
#include "internal/paths.h"
#include "internal/text.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

namespace kivo {

namespace {

bool is_sep(char16_t c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char16_t lower_letter(char16_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

/* The characters a DOS name cannot hold; in a Unix name they show as U+F000 + c. */
bool is_dos_forbidden(char16_t c)
{
    return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|' || c == '\\';
}

char16_t to_dos_char(char16_t c) { return c < 0x80 && is_dos_forbidden(c) ? char16_t(0xF000 + c) : c; }

char16_t to_unix_char(char16_t c)
{
    return c >= 0xF000 && c < 0xF080 && is_dos_forbidden(char16_t(c - 0xF000)) ? char16_t(c - 0xF000) : c;
}

/* Wildcards and reserved characters that no DOS name component may hold. */
bool is_invalid_in_component(char16_t c)
{
    return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

struct drive_table {
    std::string target[26]; /* real Unix path of each drive; empty: no such drive */
};

/* Z: is always the root; the prefix's dosdevices/<letter>: links add the others. */
drive_table read_drives()
{
    drive_table table;
    table.target['z' - 'a'].assign(1, '/');

    std::string prefix;
    if (const char *p = getenv("KIVOPREFIX"); p && *p)
        prefix = p;
    else if (const char *home = getenv("HOME"); home && *home)
        prefix = std::string(home) + "/.kivo";
    if (prefix.empty())
        return table;

    std::string devices = prefix + "/dosdevices";
    DIR *dir = opendir(devices.c_str());
    if (!dir)
        return table;
    while (struct dirent *e = readdir(dir)) {
        const char *n = e->d_name;
        if (strlen(n) != 2 || n[1] != ':' || !is_ascii_letter((unsigned char)n[0]))
            continue;
        int letter = lower_letter((unsigned char)n[0]) - 'a';
        if (letter == 'z' - 'a')
            continue;
        char *real = realpath((devices + "/" + n).c_str(), nullptr);
        if (!real)
            continue; /* a dangling link is no drive */
        struct stat st;
        if (stat(real, &st) == 0 && S_ISDIR(st.st_mode))
            table.target[letter] = real;
        free(real);
    }
    closedir(dir);
    for (int i = 0; i < 26; i++)
        if (!table.target[i].empty())
            TRACE("drive %c: is %s\n", 'A' + i, table.target[i].c_str());
    return table;
}

const drive_table &drives()
{
    static const drive_table table = read_drives();
    return table;
}

void append_component(std::string &path, std::string_view name)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name);
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

/* The Unix path of base/comps, where a component that does not exist under its
 * exact name takes the name of an entry that matches it without case. */
std::string match_components(const std::string &base, const std::vector<std::string> &unix_comps,
                             const std::vector<std::u16string> &dos_comps)
{
    size_t n = unix_comps.size();
    std::string path = base;
    std::vector<size_t> ends; /* ends[i]: length of the path through component i */
    for (auto &c : unix_comps) {
        append_component(path, c);
        ends.push_back(path.size());
    }
    if (n == 0 || exists(path))
        return path;

    /* The deepest prefix that exists as it is written; usually the parent. */
    size_t k = n - 1;
    while (k > 0 && !exists(path.substr(0, ends[k - 1])))
        k--;
    std::string cur = k ? path.substr(0, ends[k - 1]) : base;
    for (size_t i = k; i < n; i++) {
        if (i > k) {
            std::string exact = cur;
            append_component(exact, unix_comps[i]);
            if (exists(exact)) {
                cur = std::move(exact);
                continue;
            }
        }
        auto listing = directory_listing(cur);
        long found = listing ? listing->find(fold_name(dos_comps[i])) : -1;
        if (found < 0) {
            /* Nothing by that name: the rest stays as written. */
            for (size_t j = i; j < n; j++)
                append_component(cur, unix_comps[j]);
            break;
        }
        append_component(cur, listing->name(found));
    }
    return cur;
}

} // namespace

std::u16string dos_component(std::string_view unix_name)
{
    std::u16string s(unix_name.size(), u'\0');
    s.resize(utf8_to_utf16(unix_name.data(), unix_name.size(), s.data()));
    for (auto &c : s)
        c = to_dos_char(c);
    return s;
}

/* \\?\unix/path is that Unix path; \\?\X:\.. and every other name go through
 * the drive's target, relative names against the current directory. */
bool dos_to_unix(std::u16string_view dos, std::string &unix_path)
{
    if (dos.size() > 8 && dos.substr(0, 4) == u"\\\\?\\" && equal_ignore_case(dos.substr(4, 4), u"unix") &&
        dos[8] == '/') {
        unix_path = utf16_to_utf8(dos.substr(8));
        return true;
    }

    std::u16string full;
    if (dos.size() >= 4 && dos.substr(0, 4) == u"\\\\?\\") {
        dos.remove_prefix(4);
        if (dos.size() < 2 || dos[1] != ':' || (dos.size() > 2 && !is_sep(dos[2]))) {
            SetLastError(ERROR_PATH_NOT_FOUND); /* \\?\UNC\.., \\?\Volume{..}: no Unix form */
            return false;
        }
    } else {
        if (!full_dos_name(dos, full))
            return false;
        dos = full;
    }
    if (dos.size() < 2 || dos[1] != ':' || !is_ascii_letter(dos[0])) {
        SetLastError(ERROR_PATH_NOT_FOUND); /* a UNC share */
        return false;
    }
    const std::string &target = drives().target[lower_letter(dos[0]) - 'a'];
    if (target.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }

    std::vector<std::u16string> dos_comps;
    size_t pos = 2;
    while (pos < dos.size()) {
        while (pos < dos.size() && is_sep(dos[pos]))
            pos++;
        size_t end = pos;
        while (end < dos.size() && !is_sep(dos[end]))
            end++;
        std::u16string_view comp = dos.substr(pos, end - pos);
        pos = end;
        if (comp.empty() || comp == u".")
            continue;
        if (comp == u"..") {
            if (!dos_comps.empty()) /* never above the drive's root */
                dos_comps.pop_back();
            continue;
        }
        for (char16_t c : comp)
            if (is_invalid_in_component(c)) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
        dos_comps.emplace_back(comp);
    }

    std::vector<std::string> unix_comps;
    for (auto &comp : dos_comps) {
        std::u16string u = comp;
        for (auto &c : u)
            c = to_unix_char(c);
        std::string bytes = utf16_to_utf8(u);
        /* A lone surrogate, or escapes whose bytes spell a character, would
         * name a file whose DOS name is another one: such a name has no Unix form. */
        if (utf8_to_utf16(bytes) != u) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        unix_comps.push_back(std::move(bytes));
    }
    unix_path = match_components(target, unix_comps, dos_comps);
    return true;
}

/* The drive with the longest target that holds the path (ties: the first
 * letter), then each component in DOS form. */
std::u16string unix_to_dos(std::string_view unix_path)
{
    std::string absolute;
    if (unix_path.empty() || unix_path[0] != '/') {
        char buf[PATH_MAX];
        absolute = getcwd(buf, sizeof(buf)) ? buf : "/";
        append_component(absolute, unix_path);
        unix_path = absolute;
    }

    const drive_table &table = drives();
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < 26; i++) {
        const std::string &t = table.target[i];
        if (t.empty() || (best >= 0 && t.size() <= best_len))
            continue;
        bool inside = t == "/" || (unix_path.substr(0, t.size()) == t &&
                                   (unix_path.size() == t.size() || unix_path[t.size()] == '/'));
        if (inside) {
            best = i;
            best_len = t.size();
        }
    }

    std::u16string dos;
    dos += char16_t('A' + best);
    dos += ':';
    std::string_view rest = unix_path.substr(table.target[best] == "/" ? 0 : best_len);
    size_t pos = 0;
    while (pos < rest.size()) {
        size_t end = rest.find('/', pos);
        if (end == std::string_view::npos)
            end = rest.size();
        std::string_view comp = rest.substr(pos, end - pos);
        pos = end + 1;
        if (comp.empty() || comp == ".")
            continue;
        dos += '\\';
        dos += dos_component(comp);
    }
    if (dos.size() == 2)
        dos += '\\';
    return dos;
}

/* getcwd in DOS form; empty with the last error set when there is none. */
std::u16string current_dos_directory()
{
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof(buf)))
        return unix_to_dos(buf);
    if (errno == ERANGE) {
        if (char *big = getcwd(nullptr, 0)) {
            std::u16string dos = unix_to_dos(big);
            free(big);
            return dos;
        }
    }
    set_error_from_errno();
    return {};
}

} // namespace kivo
