/* Target resolution: a Unix name is translated to its DOS name; any other name
 * is searched for the way the command interpreter finds programs. */
#include <stdlib.h>
#include <wchar.h>

#include "kivo/wstr.h"
#include "messages.h"
#include "options.h"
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

/* The hint of a Unix name that get_dos_filename cannot translate: what failed, and why. */
static void hint_unix_failure(const WCHAR *unix_file, const char *what, DWORD error)
{
    const char *cause = error_cause(error);

    if (!ERR_ON(start))
        return;
    if (cause)
        set_hint("get_dos_filename", "%s %s: %s\n", hint_str(unix_file), what, cause);
    else
        set_hint("get_dos_filename", "%s %s: error %lu\n", hint_str(unix_file), what, (unsigned long)error);
}

/* The file a Unix name opens through the platform's prefix, in *path (a new
 * string of *size units that holds the prefixed name), or INVALID_HANDLE_VALUE.
 * The string has room for a final name longer than the Unix one (a linked
 * directory on the way, as /bin is), so that it is asked for once. */
static HANDLE open_unix_name(const WCHAR *unix_file, WCHAR **path, DWORD *size)
{
    /* The prefix's array size counts the terminator too. */
    *size = (DWORD)(wcslen(unix_file) + ARRAY_SIZE(unix_prefix));
    if (*size < MAX_PATH)
        *size = MAX_PATH;
    *path = static_cast<WCHAR *>(malloc(*size * sizeof(WCHAR)));
    if (!*path)
        fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, unix_file);
    wcscpy(*path, unix_prefix);
    wcscat(*path, unix_file);
    return CreateFileW(*path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, NULL);
}

WCHAR *get_dos_filename(const WCHAR *unix_file)
{
    WCHAR *path;
    DWORD size, len, error;
    HANDLE handle = open_unix_name(unix_file, &path, &size);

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
    const WCHAR *lastSlash = wcsrchr(path, '\\');
    int len = lastSlash ? (int)(lastSlash - path) + 1 : 1;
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
static WCHAR *here_and_path(const WCHAR *here, const WCHAR *firstParam, WCHAR *list, DWORD size)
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
            fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, firstParam);
    }
}

/* The search list of a bare name: the current directory unless the user opted
 * out of it (NoDefaultCurrentDirectoryInExePath), then PATH. */
static WCHAR *bare_name_search_list(const WCHAR *firstParam, WCHAR *list, DWORD size)
{
    return here_and_path(NeedCurrentDirectoryForExePathW(firstParam) ? WSTR(".;") : WSTR(""), firstParam, list,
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
 * pathtosearch is fixed_list, or a longer string of its own for a PATH that
 * does not fit (release_search frees it). */
struct search_plan {
    WCHAR fixed_list[8192];
    WCHAR *pathtosearch;
    WCHAR pathext[8192];
    WCHAR stemofsearch[NAME_SIZE];
    size_t stem_len;
    BOOL extensionsupplied;
};

/* The search list and the stem of firstParam. A name with a path ('/', '\\' or
 * ':') is made absolute, and its own directory is the whole list; a bare name
 * is looked for in the current directory and along PATH. FALSE, with nothing
 * to release, when there is nothing to search: no full name, no directory in
 * it, a stem of 260 characters or more. */
static BOOL plan_search(const WCHAR *firstParam, search_plan *plan)
{
    plan->pathtosearch = plan->fixed_list;
    if (wcspbrk(firstParam, WSTR("/\\:"))) {
        WCHAR *lastSlash;
        DWORD got = GetFullPathNameW(firstParam, ARRAY_SIZE(plan->fixed_list), plan->pathtosearch, NULL);

        if (!got || got >= ARRAY_SIZE(plan->fixed_list))
            return FALSE;
        lastSlash = wcsrchr(plan->pathtosearch, '\\');
        if (!lastSlash)
            return FALSE;
        plan->extensionsupplied = wcschr(lastSlash, '.') != NULL;
        if (wcslen(lastSlash + 1) >= ARRAY_SIZE(plan->stemofsearch))
            return FALSE;
        wcscpy(plan->stemofsearch, lastSlash + 1);
        lastSlash[1] = 0;
    } else {
        plan->extensionsupplied = wcschr(firstParam, '.') != NULL;
        if (wcslen(firstParam) >= ARRAY_SIZE(plan->stemofsearch))
            return FALSE;
        wcscpy(plan->stemofsearch, firstParam);
        plan->pathtosearch = bare_name_search_list(firstParam, plan->fixed_list, ARRAY_SIZE(plan->fixed_list));
    }
    plan->stem_len = wcslen(plan->stemofsearch);
    return TRUE;
}

/* PATHEXT, or the interpreter's own list when it is missing, empty or too long. */
static void read_extensions(search_plan *plan)
{
    DWORD got = GetEnvironmentVariableW(WSTR("PATHEXT"), plan->pathext, ARRAY_SIZE(plan->pathext));

    if (got == 0 || got >= ARRAY_SIZE(plan->pathext))
        wcscpy(plan->pathext, WSTR(".bat;.com;.cmd;.exe"));
}

/* Splits the entry at *pathposn off the list (a ';' inside quotes does not end
 * it) and moves *pathposn past it, to NULL after the last. The entry, its
 * enclosing quotes removed (one at each end), goes to temp; FALSE when it is
 * too long for a directory name: no hit there. */
static BOOL next_entry(const WCHAR **pathposn, WCHAR *temp, WCHAR *thisDir, size_t size)
{
    BOOL inside_quotes = FALSE;
    const WCHAR *entry = *pathposn;
    const WCHAR *end = entry;
    size_t entry_len;

    while (*end && (inside_quotes || *end != ';')) {
        if (*end == '"')
            inside_quotes = !inside_quotes;
        end++;
    }
    entry_len = (size_t)(end - entry);
    *pathposn = *end ? end + 1 : NULL;
    if (entry_len >= size)
        return FALSE;
    for (size_t k = 0; k < entry_len; k++)
        thisDir[k] = entry[k];
    thisDir[entry_len] = 0;

    if (entry_len && thisDir[entry_len - 1] == '"')
        thisDir[--entry_len] = 0;
    wcscpy(temp, thisDir[0] == '"' ? thisDir + 1 : thisDir);
    return TRUE;
}

/* The candidate in directory temp: its full name, a backslash where it has
 * none at its end, and the stem, in thisDir (size units); *pos is where the
 * stem ends. A failed GetFullPathNameW leaves thisDir as it was, and that is
 * used; FALSE when the candidate would not fit. */
static BOOL make_candidate(const WCHAR *temp, WCHAR *thisDir, size_t size, const search_plan *plan, size_t *pos)
{
    DWORD got = GetFullPathNameW(temp, (DWORD)size, thisDir, NULL);

    if (got >= size)
        return FALSE;
    *pos = wcslen(thisDir);
    if ((!*pos || thisDir[*pos - 1] != '\\') && !append_bounded(thisDir, pos, size, WSTR("\\"), 1))
        return FALSE;
    return append_bounded(thisDir, pos, size, plan->stemofsearch, plan->stem_len);
}

/* Whether the candidate in thisDir (its stem ending at pos) exists: under its
 * own name when the name has an extension; else, only when the wildcard
 * stem.* matches something in its directory, with the first extension of
 * PATHEXT that gives an existing file, which thisDir then holds.
 * *may_hold_stem is FALSE where the wildcard matched nothing: the directory
 * has no file of the stem's name either, in any letter case. */
static BOOL probe_candidate(WCHAR *thisDir, size_t size, size_t pos, const search_plan *plan, BOOL *may_hold_stem)
{
    WIN32_FIND_DATAW finddata;
    size_t probe = pos;
    HANDLE h;

    *may_hold_stem = TRUE;
    if (plan->extensionsupplied && GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
        return TRUE;
    if (!append_bounded(thisDir, &probe, size, WSTR(".*"), 2))
        return FALSE;
    h = FindFirstFileW(thisDir, &finddata);
    FindClose(h);
    if (h == INVALID_HANDLE_VALUE) {
        *may_hold_stem = FALSE;
        return FALSE;
    }

    for (const WCHAR *thisExt = plan->pathext; thisExt;) {
        const WCHAR *nextExt = wcschr(thisExt, ';');
        size_t ext_len = nextExt ? (size_t)(nextExt - thisExt) : wcslen(thisExt);
        size_t candidate = pos;

        thisDir[pos] = 0;
        if (append_bounded(thisDir, &candidate, size, thisExt, ext_len) &&
            GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
            return TRUE;
        thisExt = nextExt ? nextExt + 1 : NULL;
    }
    return FALSE;
}

/* Each entry of plan's list in turn, until probe(entry, pos) says its
 * candidate is a hit: thisDir holds the entry's full name, a backslash and
 * the stem, which ends at pos. An empty list has no entry; every other entry
 * is tried, empty ones too, but one too long for a name is no hit. */
template <class Probe> static BOOL walk_entries(const search_plan *plan, WCHAR (&thisDir)[NAME_SIZE], Probe probe)
{
    WCHAR temp[NAME_SIZE];

    for (const WCHAR *pathposn = *plan->pathtosearch ? plan->pathtosearch : NULL; pathposn;) {
        size_t pos;

        if (next_entry(&pathposn, temp, thisDir, NAME_SIZE) && make_candidate(temp, thisDir, NAME_SIZE, plan, &pos) &&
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
 * user, should the start then fail for want of the file (hint_failed_start). */
static struct {
    const WCHAR *name; /* NULL: no such search */
    BOOL searched;     /* FALSE: the name was too long to be looked for */
    BOOL with_path;
    WCHAR where[8192]; /* the one directory of a name with a path */
    BOOL current_dir, path_list;
    WCHAR pathext[8192];
} unfound;

static void remember_unfound(const WCHAR *firstParam, const search_plan *plan)
{
    const WCHAR *list = plan->pathtosearch;

    unfound.name = firstParam;
    unfound.searched = TRUE;
    unfound.with_path = list == plan->fixed_list && wcspbrk(firstParam, WSTR("/\\:"));
    if (unfound.with_path)
        wcscpy(unfound.where, list);
    /* A bare name's list is ".;PATH", ".", PATH or nothing. */
    unfound.current_dir = !unfound.with_path && list[0] == '.';
    unfound.path_list = unfound.current_dir ? list[1] == ';' : list[0] != 0;
    wcscpy(unfound.pathext, plan->pathext);
}

static void release_search(search_plan *plan)
{
    if (plan->pathtosearch != plan->fixed_list)
        free(plan->pathtosearch);
}

BOOL search_path(const WCHAR *firstParam, WCHAR **full_path)
{
    search_plan plan;
    WCHAR thisDir[NAME_SIZE];
    BOOL found;

    if (!plan_search(firstParam, &plan)) {
        unfound.name = firstParam;
        unfound.searched = FALSE;
        return FALSE;
    }
    read_extensions(&plan);
    TRACE("Searching in '%s' for '%s'\n", kivo_dbgstr_w(plan.pathtosearch), kivo_dbgstr_w(plan.stemofsearch));

    stem_dirs.used = 0;
    stem_dirs.list[0] = 0;
    stem_dirs.overflow = FALSE;
    found = walk_entries(&plan, thisDir, [&](const WCHAR *entry, size_t pos) {
        BOOL may_hold_stem;
        BOOL hit = probe_candidate(thisDir, ARRAY_SIZE(thisDir), pos, &plan, &may_hold_stem);

        if (!hit && may_hold_stem && is_full_entry(entry))
            note_stem_dir(thisDir, pos - plan.stem_len);
        return hit;
    });
    if (found) {
        *full_path = _wcsdup(thisDir);
        if (!*full_path)
            fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, firstParam);
    } else {
        remember_unfound(firstParam, &plan);
    }
    release_search(&plan);
    return found;
}

/* The first file of the candidate's directory named as its stem, in that
 * letter case exactly or (exact FALSE) in another, that executes; thisDir
 * then holds its full name. The stem ends at pos. */
static BOOL program_in(WCHAR (&thisDir)[NAME_SIZE], size_t pos, const search_plan *plan, BOOL exact)
{
    WIN32_FIND_DATAW entry;
    size_t dir_len = pos - plan->stem_len;
    HANDLE h = FindFirstFileW(thisDir, &entry);
    BOOL found = FALSE;

    if (h == INVALID_HANDLE_VALUE)
        return FALSE;
    do {
        DWORD binary_type;
        size_t end = dir_len;
        BOOL same_case = wcscmp(entry.cFileName, plan->stemofsearch) == 0;

        if (same_case != exact || (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            continue;
        thisDir[dir_len] = 0;
        found = append_bounded(thisDir, &end, NAME_SIZE, entry.cFileName, wcslen(entry.cFileName)) &&
                GetBinaryTypeW(thisDir, &binary_type);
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
    WCHAR thisDir[NAME_SIZE];
    BOOL found = FALSE;

    /* A wildcard would make the probe a pattern. */
    if (wcslen(name) >= ARRAY_SIZE(plan.stemofsearch) || wcspbrk(name, WSTR("*?")))
        return FALSE;
    wcscpy(plan.stemofsearch, name);
    plan.stem_len = wcslen(name);
    /* Where the search saw the name in some letter case; all of PATH when it saw too much to note. */
    if (stem_dirs.overflow) {
        plan.pathtosearch = here_and_path(WSTR(""), name, plan.fixed_list, ARRAY_SIZE(plan.fixed_list));
    } else {
        wcscpy(plan.fixed_list, stem_dirs.list);
        plan.pathtosearch = plan.fixed_list;
    }
    TRACE("Searching in '%s' for the program '%s'\n", kivo_dbgstr_w(plan.pathtosearch), kivo_dbgstr_w(name));

    for (int pass = 0; pass < 2 && !found; pass++) {
        BOOL exact = pass == 0;
        found = walk_entries(&plan, thisDir, [&](const WCHAR *entry, size_t pos) {
            return is_full_entry(entry) && program_in(thisDir, pos, &plan, exact);
        });
    }
    release_search(&plan);
    if (!found)
        return FALSE;
    TRACE("found %s\n", kivo_dbgstr_w(thisDir));
    *full_path = _wcsdup(thisDir);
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

/* The Unix name that opts.sei.lpFile translates, as typed; NULL for another target. */
static const WCHAR *unix_target;

/* scheme ":" with a scheme of two characters or more (so "C:x" stays a
 * drive): what the shell takes for a URL when it is no file. */
static BOOL looks_like_url(const WCHAR *name)
{
    const WCHAR *colon = wcschr(name, ':');

    if (!colon || colon - name < 2)
        return FALSE;
    for (const WCHAR *c = name; c < colon; c++) {
        BOOL alpha = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        BOOL other = (*c >= '0' && *c <= '9') || *c == '+' || *c == '-' || *c == '.';
        if (!alpha && (c == name || !other))
            return FALSE;
    }
    return TRUE;
}

/* Whether name opens a file as a Unix name (relative ones in the current directory). */
static BOOL opens_as_unix_name(const WCHAR *name)
{
    WCHAR *path;
    DWORD size;
    HANDLE handle = open_unix_name(name, &path, &size);

    free(path);
    if (handle == INVALID_HANDLE_VALUE)
        return FALSE;
    CloseHandle(handle);
    return TRUE;
}

/* A relative name after /unix that the search would misread as a Windows
 * name (a separator, a drive, a wildcard, a quote): the Unix name it is,
 * unless it opens no file and is a URL, which the shell takes as one. */
static BOOL is_relative_unix_name(const WCHAR *name)
{
    return wcspbrk(name, WSTR("\\\"*?:|<>")) && (!looks_like_url(name) || opens_as_unix_name(name));
}

WCHAR *unix_document_name(WCHAR *name)
{
    if (name[0] == '/' || opens_as_unix_name(name) || !looks_like_url(name))
        return get_dos_filename(name);
    return name;
}

void resolve_target(const WCHAR *file, BOOL unix_mode, BOOL progid_open)
{
    WCHAR *fullpath;

    if (((unix_mode || progid_open) && file[0] == '/') || (unix_mode && is_relative_unix_name(file))) {
        opts.sei.lpFile = get_dos_filename(file);
        unix_target = file;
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

/* The letter of the drive that name begins with ("C:..."), in capitals, when
 * that drive does not exist: its root has no attributes. 0 for any other name. */
static WCHAR unmapped_drive(const WCHAR *name)
{
    WCHAR root[] = {(WCHAR)(name[0] & ~0x20), ':', '\\', 0};

    if (root[0] < 'A' || root[0] > 'Z' || name[1] != ':')
        return 0;
    return GetFileAttributesW(root) == INVALID_FILE_ATTRIBUTES ? root[0] : 0;
}

/* The hint for a name on a drive that does not exist: how the drive is made. */
static void hint_unmapped_drive(const char *stage, const WCHAR *name, WCHAR drive)
{
    WCHAR prefix[1024];
    DWORD got = GetEnvironmentVariableW(WSTR("KIVOPREFIX"), prefix, ARRAY_SIZE(prefix));
    const char *where = "~/.kivo";
    char letter = (char)(drive | 0x20);

    /* The layer reads the drives from the prefix's dosdevices, ~/.kivo unless KIVOPREFIX says. */
    if (got && got < ARRAY_SIZE(prefix)) {
        where = shell_word(prefix);
        if (!where)
            where = "\"$KIVOPREFIX\"";
    }
    set_hint(stage,
             "%s is on drive %c:, which is not mapped: drive %c: is the symbolic link %s/dosdevices/%c: to its "
             "folder, made with mkdir -p %s/dosdevices && ln -s FOLDER %s/dosdevices/%c:\n",
             hint_str(name), (char)drive, (char)drive, where, letter, where, where, letter);
}

/* The hint for a name that the search did not look for: which limit it passes. */
static void hint_too_long(const WCHAR *name)
{
    const char *what = hint_str(name);
    DWORD full;
    WCHAR *path;

    if (!wcspbrk(name, WSTR("/\\:"))) {
        set_hint("search_path", "%s is too long to be looked for: a file name has at most %u characters, and this "
                 "one has %u\n", what, NAME_SIZE - 1, (unsigned)wcslen(name));
        return;
    }
    full = GetFullPathNameW(name, 0, NULL, NULL);
    if (full > 8192) {
        set_hint("search_path", "%s is too long to be looked for: a path has at most %u characters, and this one "
                 "has %u\n", what, 8191u, (unsigned)(full - 1));
        return;
    }
    path = full ? static_cast<WCHAR *>(malloc(full * sizeof(WCHAR))) : NULL;
    if (path && GetFullPathNameW(name, full, path, NULL) < full) {
        const WCHAR *last = wcsrchr(path, '\\');
        size_t len = wcslen(last ? last + 1 : path);

        if (len >= NAME_SIZE)
            set_hint("search_path", "%s is too long to be looked for: a file name has at most %u characters, and "
                     "the last one of this path has %u\n", what, NAME_SIZE - 1, (unsigned)len);
    }
    free(path);
}

/* The hint for a target that begins with '-': an option typed the Unix way. */
static void hint_dash(const WCHAR *name)
{
    static const WCHAR help[] = WSTR("--help"), version[] = WSTR("--version");
    const char *what = hint_str(name);

    if (!wcscmp(name, help) || !wcscmp(name, version))
        set_hint("parse_command_line", "%s is no program or document: --help and --version are options only as "
                 "the first argument (start --help); the options of start begin with /\n", what);
    else if (is_option(name, help) || is_option(name, version))
        set_hint("parse_command_line", "%s is no option: --help and --version are spelled in lower case, as the "
                 "first argument (start --help); the options of start begin with /\n", what);
    else
        set_hint("parse_command_line", "%s is no option: the options of start begin with /, and start --help lists "
                 "them\n", what);
}

/* The hint for a target that was meant for the title, as a Unix shell leaves
 * "" and "title" typed without single quotes: empty, or an option of start
 * after it. FALSE when it is neither. */
static BOOL hint_title(const WCHAR *name)
{
    const WCHAR *option = option_after_target();
    WCHAR *quoted;
    const char *word = NULL;

    if (*name && (name[0] == '-' || !option))
        return FALSE;
    /* The title as it is typed: its quotes in single quotes. */
    quoted = static_cast<WCHAR *>(malloc((wcslen(name) + 3) * sizeof(WCHAR)));
    if (quoted) {
        wcscpy(quoted, WSTR("\""));
        wcscat(quoted, name);
        wcscat(quoted, WSTR("\""));
        word = shell_word(quoted);
        free(quoted);
    }
    if (!*name)
        set_hint("parse_command_line", "%s is no program or document: a Unix shell takes the quotes of an empty "
                 "title away, unless they are in single quotes, as in '\"\"'\n", hint_str(name));
    else
        set_hint("parse_command_line", "%s is no program or document, and %s after it is an option: a title keeps "
                 "its quotes at a Unix shell in single quotes%s%s\n", hint_str(name), hint_str(option),
                 word ? ", as in " : "", word ? word : "");
    return TRUE;
}

/* The hint for a name the search did not find, for a start that failed for want of that file. */
static void hint_unfound_target(const WCHAR *name, DWORD error)
{
    const char *where;
    WCHAR drive;

    /* a URL is no program: what became of it is the shell's to say */
    if (!unfound.name || name != unfound.name || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
        looks_like_url(name))
        return;
    if (hint_title(name))
        return;
    if (name[0] == '-') {
        hint_dash(name);
        return;
    }
    if (lost_its_backslashes(name)) {
        set_hint("search_path", "%s has no backslash: quote Windows names at a Unix shell, as in 'C:\\Windows\\notepad.exe'\n",
                 hint_str(name));
        return;
    }
    if (!unfound.searched) {
        hint_too_long(name);
        return;
    }
    if (unfound.with_path && (drive = unmapped_drive(name))) {
        hint_unmapped_drive("search_path", name, drive);
        return;
    }
    if (unfound.with_path)
        where = hint_str(unfound.where);
    else if (unfound.current_dir)
        where = unfound.path_list ? "the current directory and along PATH" : "the current directory (PATH is empty)";
    else
        where = unfound.path_list ? "along PATH (not in the current directory: NoDefaultCurrentDirectoryInExePath is set)"
                                  : "nowhere (PATH is empty and NoDefaultCurrentDirectoryInExePath is set)";
    set_hint("search_path", "%s is no program or document: looked for %s%s, also with the extensions of PATHEXT %s, then as a document\n",
             hint_str(name), unfound.with_path || unfound.current_dir ? "in " : "", where, hint_str(unfound.pathext));
}

/* The hint for a working directory that cannot be entered; FALSE when it can. */
static BOOL hint_directory(const char *stage)
{
    const WCHAR *dir = opts.sei.lpDirectory;
    DWORD attributes;
    const char *cause;
    WCHAR drive;

    if (!dir || !*dir)
        return FALSE;
    attributes = GetFileAttributesW(dir);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        DWORD error = GetLastError();

        if ((drive = unmapped_drive(dir))) {
            hint_unmapped_drive(stage, dir, drive);
            return TRUE;
        }
        cause = error_cause(error);
        if (!cause)
            return FALSE;
    } else if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        cause = error_cause(ERROR_DIRECTORY);
    } else {
        /* A directory that start may not list may be one it may not enter. */
        WCHAR *pattern = static_cast<WCHAR *>(malloc((wcslen(dir) + 3) * sizeof(WCHAR)));
        WIN32_FIND_DATAW data;
        HANDLE h;
        DWORD error;

        if (!pattern)
            return FALSE;
        wcscpy(pattern, dir);
        wcscat(pattern, WSTR("\\*"));
        h = FindFirstFileW(pattern, &data);
        error = GetLastError();
        free(pattern);
        if (h != INVALID_HANDLE_VALUE) {
            FindClose(h);
            return FALSE;
        }
        if (error != ERROR_ACCESS_DENIED)
            return FALSE;
        cause = error_cause(error);
    }
    set_hint(stage, "the working directory %s cannot be entered: %s\n", hint_str(dir), cause);
    return TRUE;
}

/* The hint for a file that exists but that this user may not reach, read or
 * (on the direct route) execute; FALSE for any other. */
static BOOL hint_permission(const char *stage, const WCHAR *name, DWORD error, BOOL direct)
{
    /* A /unix target by the name the user gave, not its DOS name. */
    const char *what = hint_str(unix_target && name == opts.sei.lpFile ? unix_target : name);
    DWORD attributes;
    HANDLE h;

    if (!name || !*name)
        return FALSE;
    attributes = GetFileAttributesW(name);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (GetLastError() != ERROR_ACCESS_DENIED)
            return FALSE;
        set_hint(stage, "%s cannot be reached: permission denied\n", what);
        return TRUE;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return FALSE;
    /* Without FILE_FLAG_BACKUP_SEMANTICS: the data, not only the name. */
    h = CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    if (h == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_ACCESS_DENIED)
            return FALSE;
        set_hint(stage, "%s cannot be read: permission denied\n", what);
        return TRUE;
    }
    CloseHandle(h);
    if (!direct || error != ERROR_ACCESS_DENIED)
        return FALSE;
    set_hint(stage, "%s cannot be executed: permission denied\n", what);
    return TRUE;
}

void hint_failed_start(const WCHAR *name, DWORD error, BOOL direct)
{
    const char *stage = direct ? "create_process_directly" : "shell_execute_with_retry";

    if (!ERR_ON(start))
        return;
    if (error == ERROR_DIRECTORY && hint_directory(stage))
        return;
    if (hint_permission(stage, name, error, direct))
        return;
    hint_unfound_target(name, error);
}
