/* Directory searches with wildcards, served from the cached listings. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "internal/dospath.h"
#include "base/error.h"
#include "internal/file.h"
#include "internal/handles.h"
#include "internal/dirlist.h"
#include "base/text.h"
#include "internal/relay.h"

// Splits a search name into directory and pattern, takes the directory's listing and walks it with
// a cursor kept behind a find handle. FindFirstFileW makes the search object and returns its first
// match, FindNextFileW moves the same cursor on, and FindClose ends the search. The names come
// from the listing taken at the start, but each match is looked up with stat when it is returned,
// so its size and times are those of that moment.
KIVO_DEFAULT_DEBUG_CHANNEL(find);

namespace kivo {

namespace {

// The search shares ownership of its listing, so the index in next stays valid for as long as the
// handle lives.
struct find_object : object {
    find_object() : object(object_kind::find) {}
    std::shared_ptr<const dir_listing> listing;
    std::string dir;      /* the Unix directory */
    std::u16string pattern; /* folded */
    size_t next = 0;      /* the first entry not yet tried */
};

// The Unix epoch itself gives 116444736000000000 ticks, split into high 0x019DB1DE and low
// 0xD53E8000. Times before 1601 become 0, as the ticks are unsigned.
FILETIME filetime_of(const struct timespec &ts)
{
    /* 100 ns ticks since 1601-01-01 */
    long long secs = (long long)ts.tv_sec + 11644473600LL;
    unsigned long long ticks = secs < 0 ? 0 : (unsigned long long)secs * 10000000ULL + ts.tv_nsec / 100;
    return FILETIME{(DWORD)ticks, (DWORD)(ticks >> 32)};
}

void fill_find_data(const find_object &f, size_t i, WIN32_FIND_DATAW *data)
{
    std::string_view name = f.listing->name(i);
    std::string path = f.dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    path.append(name);

    memset(data, 0, sizeof(*data));
    struct stat st;
    // stat follows links; a link whose target is missing falls back to lstat and is described as
    // the link itself.
    if (stat(path.c_str(), &st) == 0 || lstat(path.c_str(), &st) == 0) {
        data->dwFileAttributes = file_attributes(st, name);
        data->ftCreationTime = filetime_of(st.st_ctim);
        data->ftLastAccessTime = filetime_of(st.st_atim);
        data->ftLastWriteTime = filetime_of(st.st_mtim);
        // Directories keep the size 0 from memset. A file of 5 GiB gives high 1 and low
        // 0x40000000.
        if (!S_ISDIR(st.st_mode)) {
            data->nFileSizeHigh = (DWORD)((unsigned long long)st.st_size >> 32);
            data->nFileSizeLow = (DWORD)st.st_size;
        }
    } else
        data->dwFileAttributes = FILE_ATTRIBUTE_NORMAL; /* gone since the scan */
    std::u16string dos = dos_component(name);
    // A longer name is cut to MAX_PATH - 1 units, which leaves room for the terminator.
    size_t n = dos.size() < MAX_PATH - 1 ? dos.size() : MAX_PATH - 1;
    dos.copy(data->cFileName, n);
    data->cFileName[n] = 0;
}

// Resumes at f.next and leaves it one behind the match: a hit at 4 makes the next call start at 5.
// Without a match it is parked at the end, so later calls fail too, and data is left untouched.
bool next_match(find_object &f, WIN32_FIND_DATAW *data)
{
    long i = f.listing->next_match(f.next, f.pattern);
    if (i < 0) {
        f.next = f.listing->size();
        return false;
    }
    f.next = (size_t)i + 1;
    fill_find_data(f, (size_t)i, data);
    return true;
}

HANDLE find_first(LPCWSTR name, WIN32_FIND_DATAW *data)
{
    if (!name || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    /* The directory part, and the pattern after the last separator. */
    std::u16string_view s(name), dir, pattern;
    // Behind the Unix prefix only a slash separates, as a backslash may be part of a Unix name.
    size_t sep = is_unix_prefixed(s) ? s.find_last_of(u'/') : s.find_last_of(u"\\/");
    if (sep != std::u16string_view::npos) {
        // The separator stays with the directory: C:\*.txt searches C:\, the root, whereas a bare
        // C: means the current directory on that drive.
        dir = s.substr(0, sep + 1);
        pattern = s.substr(sep + 1);
    } else if (s.size() >= 2 && s[1] == ':') {
        dir = s.substr(0, 2);
        pattern = s.substr(2);
    } else {
        dir = u".";
        pattern = s;
    }
    if (pattern.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (pattern.find(u'"') != std::u16string_view::npos) {
        SetLastError(ERROR_INVALID_NAME); /* no name holds one */
        return INVALID_HANDLE_VALUE;
    }

    std::string unix_dir;
    if (!dos_to_unix(dir, unix_dir))
        return INVALID_HANDLE_VALUE;
    auto listing = directory_listing(unix_dir);
    if (!listing) {
        if (errno == ENOENT || errno == ENOTDIR)
            SetLastError(ERROR_PATH_NOT_FOUND);
        else
            set_error_from_errno();
        return INVALID_HANDLE_VALUE;
    }

    auto *f = new (std::nothrow) find_object;
    if (!f) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    f->listing = std::move(listing);
    f->dir = std::move(unix_dir);
    f->pattern = fold_name(pattern);
    // The first match is filled in before a handle exists, so a search that finds nothing never
    // hands one out.
    if (!next_match(*f, data)) {
        /* Nothing here for this name: what was read is not kept for it. */
        forget_directory_listing(f->dir, f->listing.get());
        delete f;
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = handle_alloc(f);
    return h ? h : INVALID_HANDLE_VALUE;
}

} // namespace

bool wildcard_match(std::u16string_view pattern, std::u16string_view name)
{
    // Both folded strings are temporaries that live until the call returns, so the views into them
    // hold.
    return wildcard_match_on(fold_name(pattern), std::u16string_view(fold_name(name)));
}

} // namespace kivo

/* One scan of the directory (cached), then the names matching the pattern without case, in directory order. */
extern "C" HANDLE WINAPI FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData)
{
    HANDLE h = kivo::find_first(lpFileName, lpFindFileData);
    if (h == INVALID_HANDLE_VALUE)
        RELAY("(%s, %p) -> %p, error %u\n", debugstr_w(lpFileName), lpFindFileData, h, GetLastError());
    else
        RELAY("(%s, %p) -> %p %s\n", debugstr_w(lpFileName), lpFindFileData, h, debugstr_w(lpFindFileData->cFileName));
    return h;
}

/* The next matching name of the same listing; ERROR_NO_MORE_FILES at its end. */
extern "C" BOOL WINAPI FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData)
{
    BOOL ret = FALSE;
    auto *f = kivo::handle_get_as<kivo::find_object>(hFindFile, kivo::object_kind::find);
    if (!f) {
        /* handle_get has set ERROR_INVALID_HANDLE */
    } else if (!lpFindFileData)
        SetLastError(ERROR_INVALID_PARAMETER);
    else if (kivo::next_match(*f, lpFindFileData))
        ret = TRUE;
    else
        SetLastError(ERROR_NO_MORE_FILES);
    RELAY("(%p, %p) -> %d %s\n", hFindFile, lpFindFileData, ret, ret ? debugstr_w(lpFindFileData->cFileName) : "");
    return ret;
}

/* Drops the search object; any other handle fails with ERROR_INVALID_HANDLE. */
extern "C" BOOL WINAPI FindClose(HANDLE hFindFile)
{
    BOOL ret = FALSE;
    // The kind is checked first because handle_close is not told which kind to expect.
    if (kivo::handle_get(hFindFile, kivo::object_kind::find))
        ret = kivo::handle_close(hFindFile);
    RELAY("(%p) -> %d\n", hFindFile, ret);
    return ret;
}
