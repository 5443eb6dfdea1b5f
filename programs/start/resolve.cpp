/* Target resolution: a Unix name is translated to its DOS name; any other name
 * is searched for the way the command interpreter finds programs. */
#include <stdlib.h>
#include <wchar.h>

#include "kivo/wstr.h"
#include "messages.h"
#include "resolve.h"
#include "settings.h"

KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

#define ARRAY_SIZE(a) (sizeof(a) / sizeof((a)[0]))
/* Room for a name of the search, its terminator included: MAX_PATH's. */
#define NAME_SIZE 260

/* Opens a Unix name through the platform. */
static const WCHAR unix_prefix[] = WSTR("\\\\?\\unix");
/* Leads the platform's final name of a file, "\\?\D:\dir\a.exe" for one on a drive. */
#define FINAL_PREFIX WSTR("\\\\?\\")
#define FINAL_PREFIX_LEN (ARRAY_SIZE(FINAL_PREFIX) - 1)

/* What a Unix user calls the errors of opening a file; NULL for another. */
static const char *cause_of(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "no such file or directory";
    case ERROR_ACCESS_DENIED:
        return "permission denied";
    case ERROR_TOO_MANY_OPEN_FILES:
        return "too many open files (see ulimit -n)";
    case ERROR_FILENAME_EXCED_RANGE:
        return "file name too long";
    case ERROR_INVALID_NAME:
        return "a name no DOS name can hold";
    default:
        return NULL;
    }
}

/* The hint of a Unix name that get_dos_filename cannot translate: what failed, and why. */
static void hint_unix_failure(const WCHAR *unix_file, const char *what, DWORD error)
{
    const char *cause = cause_of(error);

    if (!ERR_ON(start))
        return;
    if (cause)
        set_hint("get_dos_filename", "%s %s: %s\n", kivo_dbgstr_w(unix_file), what, cause);
    else
        set_hint("get_dos_filename", "%s %s: error %lu\n", kivo_dbgstr_w(unix_file), what, (unsigned long)error);
}

WCHAR *get_dos_filename(const WCHAR *unix_file)
{
    WCHAR *path;
    DWORD size, len, error;
    HANDLE handle;

    /* The prefix's array size counts the terminator too. */
    size = (DWORD)(wcslen(unix_file) + ARRAY_SIZE(unix_prefix));
    path = static_cast<WCHAR *>(malloc(size * sizeof(WCHAR)));
    if (!path)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, unix_file);
    wcscpy(path, unix_prefix);
    wcscat(path, unix_file);

    handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        hint_unix_failure(unix_file, "cannot be opened", GetLastError());
        fatal_string(STRING_UNIXFAIL);
    }

    len = GetFinalPathNameByHandleW(handle, path, size, 0);
    if (len > size) {
        /* The final name is longer than the Unix one (a linked directory, say): ask again with the room it needs. */
        WCHAR *longer = static_cast<WCHAR *>(malloc(len * sizeof(WCHAR)));
        if (!longer)
            fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, unix_file);
        free(path); /* it held only the Unix name */
        size = len;
        path = longer;
        len = GetFinalPathNameByHandleW(handle, path, size, 0);
    }
    error = GetLastError();
    CloseHandle(handle);
    /* No DOS name: the buffer still holds the Unix one, which is no name to start
     * (a quote in it would reach the command line as it is). */
    if (!len || len > size) {
        hint_unix_failure(unix_file, "has no DOS name", len ? ERROR_INSUFFICIENT_BUFFER : error);
        fatal_string(STRING_UNIXFAIL);
    }

    /* Shorter than "\\?\D:\": the name as the call left it. */
    if (len < FINAL_PREFIX_LEN + 3)
        return path;
    /* A drive letter and its colon after the prefix: the name on that drive. */
    if (path[FINAL_PREFIX_LEN + 1] == ':')
        return path + FINAL_PREFIX_LEN;
    return path;
}

WCHAR *get_parent_dir(const WCHAR *path)
{
    const WCHAR *last_slash = wcsrchr(path, '\\');
    int len = last_slash ? (int)(last_slash - path) + 1 : 1;
    WCHAR *result;

    /* "D:" alone would be the current directory of drive D:, not its root. */
    if (len == 3 && path[1] == ':')
        len++;
    result = static_cast<WCHAR *>(malloc(len * sizeof(WCHAR)));
    if (!result)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, path);
    for (int k = 0; k < len - 1; k++)
        result[k] = path[k];
    result[len - 1] = 0;
    return result;
}

/* here (".;" or "") and then PATH, read whole however long it is: into list
 * (of size units) when it fits, else into a new string. "." or "" alone when
 * PATH is missing or empty. */
static WCHAR *here_and_path(const WCHAR *here, const WCHAR *first_param, WCHAR *list, DWORD size)
{
    DWORD at = (DWORD)wcslen(here);
    WCHAR *const fixed = list;

    for (;;) {
        DWORD got;

        wcscpy(list, here);
        got = GetEnvironmentVariableW(WSTR("PATH"), list + at, size - at);
        if (got < size - at) {
            if (!got)
                list[at ? 1 : 0] = 0; /* "." or "" */
            return list;
        }
        /* The room it needs, terminator included (more, should PATH have grown in between). */
        size = at + got;
        if (list != fixed)
            free(list);
        list = static_cast<WCHAR *>(malloc(size * sizeof(WCHAR)));
        if (!list)
            fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, first_param);
    }
}

/* The search list of a bare name: the current directory unless the user opted
 * out of it (NoDefaultCurrentDirectoryInExePath), then PATH. */
static WCHAR *bare_name_search_list(const WCHAR *first_param, WCHAR *list, DWORD size)
{
    return here_and_path(NeedCurrentDirectoryForExePathW(first_param) ? WSTR(".;") : WSTR(""), first_param, list,
                         size);
}

/* Appends src at dst[*used]; FALSE, leaving dst as it was, when it would not fit in size units. */
static BOOL append_bounded(WCHAR *dst, size_t *used, size_t size, const WCHAR *src, size_t count)
{
    if (*used + count >= size)
        return FALSE;
    for (size_t k = 0; k < count; k++)
        dst[*used + k] = src[k];
    *used += count;
    dst[*used] = 0;
    return TRUE;
}

/* What one search looks for and where, for every directory it tries.
 * path_to_search is fixed_list, or a longer string of its own for a PATH that
 * does not fit (release_search frees it). */
struct search_plan {
    WCHAR fixed_list[8192];
    WCHAR *path_to_search;
    WCHAR pathext[8192];
    WCHAR stem_of_search[NAME_SIZE];
    size_t stem_len;
    BOOL extension_supplied;
};

/* The search list and the stem of first_param. A name with a path ('/', '\\' or
 * ':') is made absolute, and its own directory is the whole list; a bare name
 * is looked for in the current directory and along PATH. FALSE, with nothing
 * to release, when there is nothing to search: no full name, no directory in
 * it, a stem of 260 characters or more. */
static BOOL plan_search(const WCHAR *first_param, search_plan *plan)
{
    plan->path_to_search = plan->fixed_list;
    if (wcspbrk(first_param, WSTR("/\\:"))) {
        WCHAR *last_slash;
        DWORD got = GetFullPathNameW(first_param, ARRAY_SIZE(plan->fixed_list), plan->path_to_search, NULL);

        if (!got || got >= ARRAY_SIZE(plan->fixed_list))
            return FALSE;
        last_slash = wcsrchr(plan->path_to_search, '\\');
        if (!last_slash)
            return FALSE;
        plan->extension_supplied = wcschr(last_slash, '.') != NULL;
        if (wcslen(last_slash + 1) >= ARRAY_SIZE(plan->stem_of_search))
            return FALSE;
        wcscpy(plan->stem_of_search, last_slash + 1);
        last_slash[1] = 0;
    } else {
        plan->extension_supplied = wcschr(first_param, '.') != NULL;
        if (wcslen(first_param) >= ARRAY_SIZE(plan->stem_of_search))
            return FALSE;
        wcscpy(plan->stem_of_search, first_param);
        plan->path_to_search = bare_name_search_list(first_param, plan->fixed_list, ARRAY_SIZE(plan->fixed_list));
    }
    plan->stem_len = wcslen(plan->stem_of_search);
    return TRUE;
}

/* PATHEXT, or the interpreter's own list when it is missing, empty or too long. */
static void read_extensions(search_plan *plan)
{
    DWORD got = GetEnvironmentVariableW(WSTR("PATHEXT"), plan->pathext, ARRAY_SIZE(plan->pathext));

    if (got == 0 || got >= ARRAY_SIZE(plan->pathext))
        wcscpy(plan->pathext, WSTR(".bat;.com;.cmd;.exe"));
}

/* Splits the entry at *path_posn off the list (a ';' inside quotes does not end
 * it) and moves *path_posn past it, to NULL after the last. The entry, its
 * enclosing quotes removed (one at each end), goes to temp; FALSE when it is
 * too long for a directory name: no hit there. */
static BOOL next_entry(const WCHAR **path_posn, WCHAR *temp, WCHAR *this_dir, size_t size)
{
    BOOL inside_quotes = FALSE;
    const WCHAR *entry = *path_posn;
    const WCHAR *end = entry;
    size_t entry_len;

    while (*end && (inside_quotes || *end != ';')) {
        if (*end == '"')
            inside_quotes = !inside_quotes;
        end++;
    }
    entry_len = (size_t)(end - entry);
    *path_posn = *end ? end + 1 : NULL;
    if (entry_len >= size)
        return FALSE;
    for (size_t k = 0; k < entry_len; k++)
        this_dir[k] = entry[k];
    this_dir[entry_len] = 0;

    if (entry_len && this_dir[entry_len - 1] == '"')
        this_dir[--entry_len] = 0;
    wcscpy(temp, this_dir[0] == '"' ? this_dir + 1 : this_dir);
    return TRUE;
}

/* The candidate in directory temp: its full name, a backslash where it has
 * none at its end, and the stem, in this_dir (size units); *pos is where the
 * stem ends. A failed GetFullPathNameW leaves this_dir as it was, and that is
 * used; FALSE when the candidate would not fit. */
static BOOL make_candidate(const WCHAR *temp, WCHAR *this_dir, size_t size, const search_plan *plan, size_t *pos)
{
    DWORD got = GetFullPathNameW(temp, (DWORD)size, this_dir, NULL);

    if (got >= size)
        return FALSE;
    *pos = wcslen(this_dir);
    if ((!*pos || this_dir[*pos - 1] != '\\') && !append_bounded(this_dir, pos, size, WSTR("\\"), 1))
        return FALSE;
    return append_bounded(this_dir, pos, size, plan->stem_of_search, plan->stem_len);
}

/* Whether the candidate in this_dir (its stem ending at pos) exists: under its
 * own name when the name has an extension; else, only when the wildcard
 * stem.* matches something in its directory, with the first extension of
 * PATHEXT that gives an existing file, which this_dir then holds.
 * *may_hold_stem is FALSE where the wildcard matched nothing: the directory
 * has no file of the stem's name either, in any letter case. */
static BOOL probe_candidate(WCHAR *this_dir, size_t size, size_t pos, const search_plan *plan, BOOL *may_hold_stem)
{
    WIN32_FIND_DATAW finddata;
    size_t probe = pos;
    HANDLE h;

    *may_hold_stem = TRUE;
    if (plan->extension_supplied && GetFileAttributesW(this_dir) != INVALID_FILE_ATTRIBUTES)
        return TRUE;
    if (!append_bounded(this_dir, &probe, size, WSTR(".*"), 2))
        return FALSE;
    h = FindFirstFileW(this_dir, &finddata);
    FindClose(h);
    if (h == INVALID_HANDLE_VALUE) {
        *may_hold_stem = FALSE;
        return FALSE;
    }

    for (const WCHAR *this_ext = plan->pathext; this_ext;) {
        const WCHAR *next_ext = wcschr(this_ext, ';');
        size_t ext_len = next_ext ? (size_t)(next_ext - this_ext) : wcslen(this_ext);
        size_t candidate = pos;

        this_dir[pos] = 0;
        if (append_bounded(this_dir, &candidate, size, this_ext, ext_len) &&
            GetFileAttributesW(this_dir) != INVALID_FILE_ATTRIBUTES)
            return TRUE;
        this_ext = next_ext ? next_ext + 1 : NULL;
    }
    return FALSE;
}

/* Each entry of plan's list in turn, until probe(entry, pos) says its
 * candidate is a hit: this_dir holds the entry's full name, a backslash and
 * the stem, which ends at pos. An empty list has no entry; every other entry
 * is tried, empty ones too, but one too long for a name is no hit. */
template <class Probe> static BOOL walk_entries(const search_plan *plan, WCHAR (&this_dir)[NAME_SIZE], Probe probe)
{
    WCHAR temp[NAME_SIZE];

    for (const WCHAR *path_posn = *plan->path_to_search ? plan->path_to_search : NULL; path_posn;) {
        size_t pos;

        if (next_entry(&path_posn, temp, this_dir, NAME_SIZE) && make_candidate(temp, this_dir, NAME_SIZE, plan, &pos) &&
            probe(temp, pos))
            return TRUE;
    }
    return FALSE;
}

/* A directory that PATH names by its full name, a drive, its colon and a
 * backslash: the Unix PATH's absolute entries. A relative one would depend on
 * the current directory, where a Unix shell does not look for programs. */
static BOOL is_full_entry(const WCHAR *entry)
{
    return entry[0] && entry[1] == ':' && entry[2] == '\\';
}

/* The full directories of PATH in which the last search's wildcard probe
 * matched something, as a list of its own: where the look along PATH after
 * it can find the name (stem.* matches stem), and whose listings the layer
 * has kept. overflow: more than the list holds, and PATH is read again. */
static struct {
    WCHAR list[8192];
    size_t used;
    BOOL overflow;
} stem_dirs;

static void note_stem_dir(const WCHAR *dir, size_t len)
{
    BOOL quoted = FALSE;

    for (size_t k = 0; k < len; k++)
        quoted |= dir[k] == ';';

    stem_dirs.overflow = stem_dirs.overflow ||
                         !((!stem_dirs.used || append_bounded(stem_dirs.list, &stem_dirs.used, ARRAY_SIZE(stem_dirs.list),
                                                              WSTR(";"), 1)) &&
                           (!quoted || append_bounded(stem_dirs.list, &stem_dirs.used, ARRAY_SIZE(stem_dirs.list),
                                                      WSTR("\""), 1)) &&
                           append_bounded(stem_dirs.list, &stem_dirs.used, ARRAY_SIZE(stem_dirs.list), dir, len) &&
                           (!quoted || append_bounded(stem_dirs.list, &stem_dirs.used, ARRAY_SIZE(stem_dirs.list),
                                                      WSTR("\""), 1)));
}

/* What the last search that found nothing looked through: enough to tell the
 * user, should the start then fail for want of the file (hint_unfound_target). */
static struct {
    const WCHAR *name; /* NULL: no such search */
    BOOL with_path;
    WCHAR where[8192]; /* the one directory of a name with a path */
    BOOL current_dir, path_list;
    WCHAR pathext[8192];
} unfound;

static void remember_unfound(const WCHAR *first_param, const search_plan *plan)
{
    const WCHAR *list = plan->path_to_search;

    unfound.name = first_param;
    unfound.with_path = list == plan->fixed_list && wcspbrk(first_param, WSTR("/\\:"));
    if (unfound.with_path)
        wcscpy(unfound.where, list);
    /* A bare name's list is ".;PATH", ".", PATH or nothing. */
    unfound.current_dir = !unfound.with_path && list[0] == '.';
    unfound.path_list = unfound.current_dir ? list[1] == ';' : list[0] != 0;
    wcscpy(unfound.pathext, plan->pathext);
}

static void release_search(search_plan *plan)
{
    if (plan->path_to_search != plan->fixed_list)
        free(plan->path_to_search);
}

BOOL search_path(const WCHAR *first_param, WCHAR **full_path)
{
    search_plan plan;
    WCHAR this_dir[NAME_SIZE];
    BOOL found;

    if (!plan_search(first_param, &plan))
        return FALSE;
    read_extensions(&plan);
    TRACE("Searching in '%s' for '%s'\n", kivo_dbgstr_w(plan.path_to_search), kivo_dbgstr_w(plan.stem_of_search));

    stem_dirs.used = 0;
    stem_dirs.list[0] = 0;
    stem_dirs.overflow = FALSE;
    found = walk_entries(&plan, this_dir, [&](const WCHAR *entry, size_t pos) {
        BOOL may_hold_stem;
        BOOL hit = probe_candidate(this_dir, ARRAY_SIZE(this_dir), pos, &plan, &may_hold_stem);

        if (!hit && may_hold_stem && is_full_entry(entry))
            note_stem_dir(this_dir, pos - plan.stem_len);
        return hit;
    });
    if (found) {
        *full_path = _wcsdup(this_dir);
        if (!*full_path)
            fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, first_param);
    } else {
        remember_unfound(first_param, &plan);
    }
    release_search(&plan);
    return found;
}

/* The first file of the candidate's directory named as its stem, in that
 * letter case exactly or (exact FALSE) in another, that executes; this_dir
 * then holds its full name. The stem ends at pos. */
static BOOL program_in(WCHAR (&this_dir)[NAME_SIZE], size_t pos, const search_plan *plan, BOOL exact)
{
    WIN32_FIND_DATAW entry;
    size_t dir_len = pos - plan->stem_len;
    HANDLE h = FindFirstFileW(this_dir, &entry);
    BOOL found = FALSE;

    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    do {
        DWORD binary_type;
        size_t end = dir_len;
        BOOL same_case = wcscmp(entry.cFileName, plan->stem_of_search) == 0;

        if (same_case != exact || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        this_dir[dir_len] = 0;
        found = append_bounded(this_dir, &end, NAME_SIZE, entry.cFileName, wcslen(entry.cFileName)) &&
                GetBinaryTypeW(this_dir, &binary_type);
    } while (!found && FindNextFileW(h, &entry));
    FindClose(h);
    return found;
}

/* A bare name that the search did not find, looked for as a Unix shell looks
 * for a program: along PATH alone, in its full directories, under the name in
 * its exact letter case in every one of them first, then in any case; the
 * first file that executes. TRUE with its full name through full_path, a new
 * string. */
static BOOL search_programs_on_path(const WCHAR *name, WCHAR **full_path)
{
    search_plan plan;
    WCHAR this_dir[NAME_SIZE];
    BOOL found = FALSE;

    /* A wildcard would make the probe a pattern. */
    if (wcslen(name) >= ARRAY_SIZE(plan.stem_of_search) || wcspbrk(name, WSTR("*?")))
        return FALSE;
    wcscpy(plan.stem_of_search, name);
    plan.stem_len = wcslen(name);
    /* Where the search saw the name in some letter case; all of PATH when it saw too much to note. */
    if (stem_dirs.overflow) {
        plan.path_to_search = here_and_path(WSTR(""), name, plan.fixed_list, ARRAY_SIZE(plan.fixed_list));
    } else {
        wcscpy(plan.fixed_list, stem_dirs.list);
        plan.path_to_search = plan.fixed_list;
    }
    TRACE("Searching in '%s' for the program '%s'\n", kivo_dbgstr_w(plan.path_to_search), kivo_dbgstr_w(name));

    for (int pass = 0; pass < 2 && !found; pass++) {
        BOOL exact = pass == 0;
        found = walk_entries(&plan, this_dir, [&](const WCHAR *entry, size_t pos) {
            return is_full_entry(entry) && program_in(this_dir, pos, &plan, exact);
        });
    }
    release_search(&plan);
    if (!found)
        return FALSE;
    TRACE("found %s\n", kivo_dbgstr_w(this_dir));
    *full_path = _wcsdup(this_dir);
    if (!*full_path)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, name);
    return TRUE;
}

/* Whether the shell would open a file of this bare name where it stands, as
 * it always has: in the working directory given by /d, or in the current one,
 * where it passes a program over once the user opted out of the current
 * directory for programs. */
static BOOL opens_where_it_stands(const WCHAR *name)
{
    const WCHAR *dir = opts.sei.lpDirectory;
    DWORD binary_type;

    if (dir && *dir) {
        WCHAR joined[8192];
        size_t used = 0, len = wcslen(dir);
        BOOL separated = dir[len - 1] == '\\' || dir[len - 1] == '/';

        if (append_bounded(joined, &used, ARRAY_SIZE(joined), dir, len) &&
            (separated || append_bounded(joined, &used, ARRAY_SIZE(joined), WSTR("\\"), 1)) &&
            append_bounded(joined, &used, ARRAY_SIZE(joined), name, wcslen(name)) &&
            GetFileAttributesW(joined) != INVALID_FILE_ATTRIBUTES)
            return TRUE;
    }
    if (GetFileAttributesW(name) == INVALID_FILE_ATTRIBUTES)
        return FALSE;
    return NeedCurrentDirectoryForExePathW(name) || !GetBinaryTypeW(name, &binary_type);
}

void resolve_target(const WCHAR *file, BOOL unix_mode, BOOL progid_open)
{
    WCHAR *fullpath;

    if ((unix_mode || progid_open) && file[0] == '/') {
        opts.sei.lpFile = get_dos_filename(file);
        if (!opts.sei.lpDirectory)
            opts.sei.lpDirectory = get_parent_dir(opts.sei.lpFile);
        opts.sei.fMask &= ~SEE_MASK_FLAG_NO_UI;
    } else if (search_path(file, &fullpath)) {
        opts.sei.lpFile = fullpath;
    } else if (!progid_open && !wcspbrk(file, WSTR("/\\:")) && *file && !opens_where_it_stands(file) &&
               search_programs_on_path(file, &fullpath)) {
        /* A Linux program by the name its users give it: started as any program found. */
        opts.sei.lpFile = fullpath;
    } else {
        opts.sei.lpFile = file;
    }
}

/* Whether name looks as a Windows name does after a Unix shell has taken its
 * backslashes away: a drive letter, its colon, more, and no separator. */
static BOOL lost_its_backslashes(const WCHAR *name)
{
    BOOL drive = ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z') && name[1] == ':';

    return drive && name[2] && !wcspbrk(name, WSTR("\\/"));
}

void hint_unfound_target(const WCHAR *name, DWORD error)
{
    const char *where;

    if (!unfound.name || name != unfound.name || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
        !ERR_ON(start))
        return;
    if (name[0] == '-') {
        set_hint("parse_command_line", "%s is no option: the options of start begin with /, and start --help lists them\n",
                 kivo_dbgstr_w(name));
        return;
    }
    if (lost_its_backslashes(name)) {
        set_hint("search_path", "%s has no backslash: quote Windows names at a Unix shell, as in 'C:\\Windows\\notepad.exe'\n",
                 kivo_dbgstr_w(name));
        return;
    }
    if (unfound.with_path)
        where = kivo_dbgstr_w(unfound.where);
    else if (unfound.current_dir)
        where = unfound.path_list ? "the current directory and along PATH" : "the current directory (PATH is empty)";
    else
        where = unfound.path_list ? "along PATH (not in the current directory: NoDefaultCurrentDirectoryInExePath is set)"
                                  : "nowhere (PATH is empty and NoDefaultCurrentDirectoryInExePath is set)";
    set_hint("search_path", "%s is no program or document: looked for %s%s, also with the extensions of PATHEXT %s, then as a document\n",
             kivo_dbgstr_w(name), unfound.with_path || unfound.current_dir ? "in " : "", where,
             kivo_dbgstr_w(unfound.pathext));
}
