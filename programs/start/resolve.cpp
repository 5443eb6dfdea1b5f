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

WCHAR *get_dos_filename(const WCHAR *unix_file)
{
    WCHAR *path;
    DWORD size, len;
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
    if (handle == INVALID_HANDLE_VALUE)
        fatal_string(STRING_UNIXFAIL);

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
    CloseHandle(handle);
    /* No DOS name: the buffer still holds the Unix one, which is no name to start
     * (a quote in it would reach the command line as it is). */
    if (!len || len > size)
        fatal_string(STRING_UNIXFAIL);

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

BOOL search_path(const WCHAR *firstParam, WCHAR **full_path)
{
    WCHAR fixed_list[8192];
    WCHAR *pathtosearch = fixed_list;
    WCHAR pathext[8192];
    WCHAR stemofsearch[260];
    WCHAR thisDir[260];
    WCHAR temp[260];
    WIN32_FIND_DATAW finddata;
    BOOL extensionsupplied;
    const WCHAR *pathposn;
    BOOL found = FALSE;
    size_t stemlen;
    DWORD got;

    if (wcspbrk(firstParam, WSTR("/\\:"))) {
        /* A name with a path: its own directory is the whole search list. */
        WCHAR *lastSlash;

        got = GetFullPathNameW(firstParam, ARRAY_SIZE(fixed_list), pathtosearch, NULL);
        if (!got || got >= ARRAY_SIZE(fixed_list))
            return FALSE;
        lastSlash = wcsrchr(pathtosearch, '\\');
        if (!lastSlash)
            return FALSE;
        extensionsupplied = wcschr(lastSlash, '.') != NULL;
        if (wcslen(lastSlash + 1) >= ARRAY_SIZE(stemofsearch))
            return FALSE;
        wcscpy(stemofsearch, lastSlash + 1);
        lastSlash[1] = 0;
    } else {
        /* A bare name: the current directory, then PATH. */
        extensionsupplied = wcschr(firstParam, '.') != NULL;
        if (wcslen(firstParam) >= ARRAY_SIZE(stemofsearch))
            return FALSE;
        wcscpy(stemofsearch, firstParam);
        pathtosearch = bare_name_search_list(firstParam, fixed_list, ARRAY_SIZE(fixed_list));
    }

    got = GetEnvironmentVariableW(WSTR("PATHEXT"), pathext, ARRAY_SIZE(pathext));
    if (got == 0 || got >= ARRAY_SIZE(pathext))
        wcscpy(pathext, WSTR(".bat;.com;.cmd;.exe"));

    TRACE("Searching in '%s' for '%s'\n", kivo_dbgstr_w(pathtosearch), kivo_dbgstr_w(stemofsearch));
    stemlen = wcslen(stemofsearch);

    pathposn = *pathtosearch ? pathtosearch : NULL; /* an empty list has no entry */
    while (pathposn) {
        BOOL inside_quotes = FALSE;
        const WCHAR *entry = pathposn;
        size_t entrylen, pos;
        HANDLE h;

        /* Split off one entry; a ';' inside quotes does not end it. */
        while (*pathposn && (inside_quotes || *pathposn != ';')) {
            if (*pathposn == '"')
                inside_quotes = !inside_quotes;
            pathposn++;
        }
        entrylen = (size_t)(pathposn - entry);
        pathposn = *pathposn ? pathposn + 1 : NULL;
        if (entrylen >= ARRAY_SIZE(thisDir))
            continue; /* too long for a directory name: no hit here */
        for (size_t k = 0; k < entrylen; k++)
            thisDir[k] = entry[k];
        thisDir[entrylen] = 0;

        /* Only the enclosing quotes go, one at each end. */
        if (entrylen && thisDir[entrylen - 1] == '"')
            thisDir[--entrylen] = 0;
        wcscpy(temp, thisDir[0] == '"' ? thisDir + 1 : thisDir);

        got = GetFullPathNameW(temp, ARRAY_SIZE(thisDir), thisDir, NULL);
        if (got >= ARRAY_SIZE(thisDir))
            continue;

        pos = wcslen(thisDir);
        if ((!pos || thisDir[pos - 1] != '\\') && !append_bounded(thisDir, &pos, ARRAY_SIZE(thisDir), WSTR("\\"), 1))
            continue;
        if (!append_bounded(thisDir, &pos, ARRAY_SIZE(thisDir), stemofsearch, stemlen))
            continue;

        if (extensionsupplied && GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES) {
            found = TRUE;
        } else {
            size_t probe = pos;
            if (!append_bounded(thisDir, &probe, ARRAY_SIZE(thisDir), WSTR(".*"), 2))
                continue;
            h = FindFirstFileW(thisDir, &finddata);
            FindClose(h);
            if (h == INVALID_HANDLE_VALUE)
                continue;

            /* Only a directory where the wildcard matched is worth the probes of the extensions. */
            const WCHAR *thisExt = pathext;
            while (thisExt && !found) {
                const WCHAR *nextExt = wcschr(thisExt, ';');
                size_t extlen = nextExt ? (size_t)(nextExt - thisExt) : wcslen(thisExt);
                size_t candidate = pos;

                thisDir[pos] = 0;
                if (append_bounded(thisDir, &candidate, ARRAY_SIZE(thisDir), thisExt, extlen) &&
                    GetFileAttributesW(thisDir) != INVALID_FILE_ATTRIBUTES)
                    found = TRUE;
                thisExt = nextExt ? nextExt + 1 : NULL;
            }
        }

        if (found) {
            *full_path = _wcsdup(thisDir);
            if (!*full_path)
                fatal_string_error(STRING_EXECFAIL, ERROR_OUTOFMEMORY, firstParam);
            break;
        }
    }
    if (pathtosearch != fixed_list)
        free(pathtosearch);
    return found;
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
    } else {
        opts.sei.lpFile = file;
    }
}
