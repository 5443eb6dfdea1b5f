/* DOS names <-> Unix paths: Z: is the Unix root, other drives are the
 * dosdevices symlinks of the prefix; names are matched without case where the
 * exact name does not exist. */
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "internal/dospath.h"
#include "base/error.h"
#include "internal/dirlist.h"
#include "base/text.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(path);

namespace kivo {

namespace {

bool is_sep(char16_t c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char16_t lower_letter(char16_t c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

/* Wildcards and reserved characters that no DOS name component may hold. */
bool is_invalid_in_component(char16_t c)
{
    return c == '"' || c == '*' || c == ':' || c == '<' || c == '>' || c == '?' || c == '|';
}

struct drive_table {
    std::string target[26]; /* real Unix path of each drive; empty: no such drive */
};

/* Z: is always the root; the prefix's dosdevices/<letter>: links add the others. */
drive_table *read_drives()
{
    drive_table *table = new drive_table;
    table->target['z' - 'a'].assign(1, '/');

    std::string prefix;
    if (const char *p = getenv("KIVOPREFIX"); p && *p)
        prefix = p;
    else if (const char *home = getenv("HOME"); home && *home)
        prefix = std::string(home) + "/.kivo";
    if (prefix.empty())
        return table;

    std::string devices = prefix + "/dosdevices";
    auto listing = directory_listing(devices);
    if (!listing)
        return table;
    for (size_t i = 0; i < listing->size(); i++) {
        std::string_view n = listing->name(i);
        if (n.size() != 2 || n[1] != ':' || !is_ascii_letter((unsigned char)n[0]))
            continue;
        int letter = lower_letter((unsigned char)n[0]) - 'a';
        if (letter == 'z' - 'a')
            continue;
        std::string link = devices;
        link += '/';
        link += n;
        char *real = realpath(link.c_str(), nullptr);
        if (!real)
            continue; /* a dangling link is no drive */
        struct stat st;
        if (stat(real, &st) == 0 && S_ISDIR(st.st_mode))
            table->target[letter] = real;
        free(real);
    }
    for (int i = 0; i < 26; i++)
        if (!table->target[i].empty())
            RELAY("drive %c: is %s\n", 'A' + i, table->target[i].c_str());
    return table;
}

/* Read once, and kept to the end: no work at exit. */
const drive_table &drives()
{
    static const drive_table *table = read_drives();
    return *table;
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

/* One component of a DOS name: where it is in the name, and where it ends in
 * the Unix path built from it. */
struct component {
    std::u16string_view dos;
    size_t unix_end;
};

/* A few components without allocating; more go to the heap. */
class component_list {
public:
    size_t size() const { return count; }
    component &operator[](size_t i) { return i < inline_room ? inline_part[i] : more[i - inline_room]; }
    void push_back(const component &c)
    {
        if (count < inline_room)
            inline_part[count] = c;
        else if (count - inline_room < more.size())
            more[count - inline_room] = c;
        else
            more.push_back(c);
        count++;
    }
    void pop_back() { count--; }

private:
    static constexpr size_t inline_room = 16;
    component inline_part[inline_room];
    std::vector<component> more;
    size_t count = 0;
};

/* The Unix form of a DOS component, appended to path; false when the
 * component has none. */
bool append_unix_component(std::string &path, std::u16string_view comp)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    size_t at = path.size();
    path.resize(at + comp.size());
    char *out = &path[at];
    for (size_t i = 0; i < comp.size(); i++) {
        if (comp[i] >= 0x80) { /* the ASCII are bytes as they are; the rest, the whole component */
            path.resize(at);
            return unix_component(comp, path);
        }
        out[i] = (char)comp[i];
    }
    return true;
}

/* The Unix path of base/comps (path holds it as written, comps[i].unix_end
 * where each component ends), where a component that does not exist under its
 * exact name takes the name of an entry that matches it without case. */
std::string match_components(const std::string &base, std::string &path, component_list &comps, unix_lookup *lookup)
{
    size_t n = comps.size();
    if (n == 0)
        return std::move(path);
    /* A kept listing of the directory that has no such name in any case answers without a look at the
     * name (the search's extension probes, after its wildcard probe read the directory). */
    if (lookup && n > 0) {
        std::string parent = n > 1 ? path.substr(0, comps[n - 2].unix_end) : base;
        if (auto kept = kept_directory_listing(parent); kept && kept->find(fold_name(comps[n - 1].dos)) < 0) {
            lookup->state = unix_lookup::missing;
            return std::move(path);
        }
    }
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) {
        if (lookup) {
            lookup->state = unix_lookup::exists;
            lookup->st = st;
        }
        return std::move(path);
    }
    /* The Unix form of component i as written. */
    auto written = [&](size_t i) {
        size_t from = i ? comps[i - 1].unix_end : base.size();
        std::string_view c = std::string_view(path).substr(from, comps[i].unix_end - from);
        if (!c.empty() && c[0] == '/')
            c.remove_prefix(1);
        return c;
    };

    /* Usually the parent exists and only the last name needs looking up. */
    {
        std::string parent = n > 1 ? path.substr(0, comps[n - 2].unix_end) : base;
        if (auto listing = directory_listing(parent)) {
            long found = listing->find(fold_name(comps[n - 1].dos));
            if (found < 0) {
                if (lookup)
                    lookup->state = unix_lookup::missing;
                return std::move(path);
            }
            append_component(parent, listing->name(found));
            return parent;
        }
    }

    /* The deepest prefix that exists as it is written. */
    size_t k = n - 1;
    while (k > 0 && !exists(path.substr(0, comps[k - 1].unix_end)))
        k--;
    std::string cur = k ? path.substr(0, comps[k - 1].unix_end) : base;
    for (size_t i = k; i < n; i++) {
        if (i > k) {
            std::string exact = cur;
            append_component(exact, written(i));
            if (exists(exact)) {
                cur = std::move(exact);
                continue;
            }
        }
        auto listing = directory_listing(cur);
        long found = listing ? listing->find(fold_name(comps[i].dos)) : -1;
        if (found < 0) {
            /* Nothing by that name: the rest stays as written. */
            if (lookup && listing && i + 1 == n)
                lookup->state = unix_lookup::missing;
            for (size_t j = i; j < n; j++)
                append_component(cur, written(j));
            break;
        }
        append_component(cur, listing->name(found));
    }
    return cur;
}

/* The Unix path of a full DOS name of ASCII components (X:\a\b, as
 * full_dos_name writes one) in one pass: what the general way below makes of
 * it, without its steps. False, with nothing done, for any other name. */
bool plain_dos_to_unix(std::u16string_view dos, std::string &unix_path, unix_lookup *lookup)
{
    size_t n = dos.size();
    if (n < 3 || dos[0] < 'A' || dos[0] > 'Z' || dos[1] != ':' || dos[2] != '\\' || n > 32767)
        return false;
    const std::string &target = drives().target[dos[0] - 'A'];
    if (target.empty())
        return false;
    std::string path;
    path.reserve(target.size() + n);
    path = target;
    component_list comps;
    size_t start = 3;
    for (size_t i = 3;; i++) {
        if (i < n && dos[i] != '\\') {
            char16_t c = dos[i];
            if (c >= 0x80 || c == '/' || is_invalid_in_component(c))
                return false;
            continue;
        }
        std::u16string_view comp = dos.substr(start, i - start);
        if (comp.empty()) {
            if (i < n)
                return false; /* \\ inside */
            break;            /* a trailing backslash */
        }
        if (comp == u"." || comp == u".." || (i == n && (comp.back() == '.' || comp.back() == ' ')))
            return false;
        if (path.back() != '/')
            path += '/';
        for (char16_t c : comp)
            path += (char)c;
        comps.push_back({comp, path.size()});
        if (i == n)
            break;
        start = i + 1;
    }
    unix_path = match_components(target, path, comps, lookup);
    return true;
}

/* A relative Unix directory stays relative: '/' becomes '\', names take their DOS form. */
std::u16string relative_dos_name(std::string_view entry)
{
    std::u16string dos;
    size_t pos = 0;
    for (;;) {
        size_t slash = entry.find('/', pos);
        dos += dos_component(entry.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos));
        if (slash == std::string_view::npos)
            return dos;
        dos += '\\';
        pos = slash + 1;
    }
}

} // namespace

bool is_unix_prefixed(std::u16string_view name)
{
    return name.size() > 8 && name.substr(0, 4) == u"\\\\?\\" && equal_ignore_case(name.substr(4, 4), u"unix");
}

bool unix_prefixed_path(std::u16string_view name, std::string &unix_path)
{
    if (!is_unix_prefixed(name))
        return false;
    unix_path = utf16_to_utf8(name.substr(8));
    /* A relative name counts from the current directory, whose name the file
     * then keeps (a final path is made from the name a file was opened by). */
    if (unix_path[0] != '/') {
        char buf[PATH_MAX];
        if (getcwd(buf, sizeof(buf)))
            unix_path.insert(0, std::string(buf) + (buf[1] ? "/" : ""));
    }
    return true;
}

/* \\?\unix/path is that Unix path (without '"'); \\?\X:\.. and every other
 * name go through the drive's target, relative names against the current directory. */
bool dos_to_unix(std::u16string_view dos, std::string &unix_path, unix_lookup *lookup)
{
    if (lookup)
        lookup->state = unix_lookup::unknown;
    if (std::string named; unix_prefixed_path(dos, named)) {
        if (named.find('"') == std::string::npos) {
            unix_path = std::move(named);
            return true;
        }
        SetLastError(ERROR_INVALID_NAME); /* it would end a quoted name on a command line */
        return false;
    }

    if (plain_dos_to_unix(dos, unix_path, lookup))
        return true;
    std::u16string full;
    if (dos.size() >= 4 && dos.substr(0, 4) == u"\\\\?\\") {
        dos.remove_prefix(4);
        if (dos.size() < 2 || dos[1] != ':' || (dos.size() > 2 && !is_sep(dos[2]))) {
            SetLastError(ERROR_PATH_NOT_FOUND); /* \\?\UNC\.., \\?\Volume{..}: no Unix form */
            return false;
        }
    } else if (!is_full_dos_name(dos)) {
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

    component_list comps;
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
            if (comps.size()) /* never above the drive's root */
                comps.pop_back();
            continue;
        }
        for (char16_t c : comp)
            if (is_invalid_in_component(c)) {
                SetLastError(ERROR_INVALID_NAME);
                return false;
            }
        comps.push_back({comp, 0});
    }

    std::string path;
    path.reserve(target.size() + dos.size() + 8);
    path = target;
    for (size_t i = 0; i < comps.size(); i++) {
        if (!append_unix_component(path, comps[i].dos)) {
            SetLastError(ERROR_INVALID_NAME);
            return false;
        }
        comps[i].unix_end = path.size();
    }
    unix_path = match_components(target, path, comps, lookup);
    return true;
}

bool dos_to_unix(std::u16string_view dos, std::string &unix_path) { return dos_to_unix(dos, unix_path, nullptr); }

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
    dos.reserve(unix_path.size() + 3);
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
        append_dos_component(dos, comp);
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

/* Absolute entries through the drives; relative ones stay relative; an empty
 * entry, which Unix reads as the current directory, becomes "."; an entry
 * holding ';' is quoted so that it stays one entry. An empty list stays empty. */
std::u16string dos_path_list(std::string_view unix_list)
{
    std::u16string list;
    if (unix_list.empty())
        return list;
    size_t pos = 0;
    for (;;) {
        size_t colon = unix_list.find(':', pos);
        std::string_view entry =
            unix_list.substr(pos, colon == std::string_view::npos ? std::string_view::npos : colon - pos);
        std::u16string dos = entry.empty() ? u"." : entry[0] == '/' ? unix_to_dos(entry) : relative_dos_name(entry);
        if (dos.find(';') != std::u16string::npos)
            dos = u"\"" + dos + u"\"";
        list += dos;
        if (colon == std::string_view::npos)
            return list;
        list += ';';
        pos = colon + 1;
    }
}

} // namespace kivo
