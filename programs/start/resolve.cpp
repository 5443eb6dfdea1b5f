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

/* The file a Unix name opens through the platform's prefix, in *path (a new
 * string of *size units that holds the prefixed name), or INVALID_HANDLE_VALUE. */
static HANDLE open_unix_name(const WCHAR *unix_file, WCHAR **path, DWORD *size)
{
    /* The prefix's array size counts the terminator too. */
    *size = (DWORD)(wcslen(unix_file) + ARRAY_SIZE(unix_prefix));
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

/* The search list of a bare name: the current directory unless the user opted
 * out of it (NoDefaultCurrentDirectoryInExePath), then PATH, read whole
 * however long it is: into list (of size units) when it fits, else into a new
 * string. The current directory alone, or nothing, when PATH is missing or
 * empty. */
static WCHAR *bare_name_search_list(const WCHAR *firstParam, WCHAR *list, DWORD size)
{
    const WCHAR *here = NeedCurrentDirectoryForExePathW(firstParam) ? WSTR(".;") : WSTR("");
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
    WCHAR stemofsearch[260];
    size_t stemlen;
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
    plan->stemlen = wcslen(plan->stemofsearch);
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
    size_t entrylen;

    while (*end && (inside_quotes || *end != ';')) {
        if (*end == '"')
            inside_quotes = !inside_quotes;
        end++;
    }
    entrylen = (size_t)(end - entry);
    *pathposn = *end ? end + 1 : NULL;
    if (entrylen >= size)
        return FALSE;
    for (size_t k = 0; k < entrylen; k++)
        thisDir[k] = entry[k];
    thisDir[entrylen] = 0;

    if (entrylen && thisDir[entrylen - 1] == '"')
        thisDir[--entrylen] = 0;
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
    return append_bounded(thisDir, pos, size, plan->stemofsearch, plan->stemlen);
}

/* Whether the candidate in thisDir (its stem ending at pos) exists: under its
 * own name when the name has an extension; else, only when the wildcard
 * stem.* matches something in its directory, with the first extension of
 * PATHEXT that gives an existing file, which thisDir then holds. */
static BOOL probe_candidate(WCHAR *thisDir, size_t size, size_t pos, const search_plan *plan)
{
    WIN32_FIND_DATAW finddata;
    size_t probe = pos;
    HANDLE h;

    if (plan->extensionsupplied && GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
        return TRUE;
    if (!append_bounded(thisDir, &probe, size, WSTR(".*"), 2))
        return FALSE;
    h = FindFirstFileW(thisDir, &finddata);
    FindClose(h);
    if (h == INVALID_HANDLE_VALUE)
        return FALSE;

    for (const WCHAR *thisExt = plan->pathext; thisExt;) {
        const WCHAR *nextExt = wcschr(thisExt, ';');
        size_t extlen = nextExt ? (size_t)(nextExt - thisExt) : wcslen(thisExt);
        size_t candidate = pos;

        thisDir[pos] = 0;
        if (append_bounded(thisDir, &candidate, size, thisExt, extlen) &&
            GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
            return TRUE;
        thisExt = nextExt ? nextExt + 1 : NULL;
    }
    return FALSE;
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

static void remember_unfound(const WCHAR *firstParam, const search_plan *plan)
{
    const WCHAR *list = plan->pathtosearch;

    unfound.name = firstParam;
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
    WCHAR thisDir[260];
    WCHAR temp[260];
    BOOL found = FALSE;

    if (!plan_search(firstParam, &plan))
        return FALSE;
    read_extensions(&plan);
    TRACE("Searching in '%s' for '%s'\n", kivo_dbgstr_w(plan.pathtosearch), kivo_dbgstr_w(plan.stemofsearch));

    /* An empty list has no entry; every other entry is tried, empty ones too. */
    for (const WCHAR *pathposn = *plan.pathtosearch ? plan.pathtosearch : NULL; pathposn && !found;) {
        size_t pos;

        found = next_entry(&pathposn, temp, thisDir, ARRAY_SIZE(thisDir)) &&
                make_candidate(temp, thisDir, ARRAY_SIZE(thisDir), &plan, &pos) &&
                probe_candidate(thisDir, ARRAY_SIZE(thisDir), pos, &plan);
    }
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
        if (!opts.sei.lpDirectory)
            opts.sei.lpDirectory = get_parent_dir(opts.sei.lpFile);
        opts.sei.fMask &= ~SEE_MASK_FLAG_NO_UI;
    } else if (search_path(file, &fullpath)) {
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

    /* a URL is no program: what became of it is the shell's to say */
    if (!unfound.name || name != unfound.name || (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
        looks_like_url(name) || !ERR_ON(start))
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
