/* Opening files, writing to them, their final names and their attributes. */
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "internal/dospath.h"
#include "base/error.h"
#include "internal/file.h"
#include "internal/image_reader.h"
#include "base/text.h"
#include "internal/relay.h"
#include "base/platform/platform.h"

KIVO_DEFAULT_DEBUG_CHANNEL(file);

#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000
#endif

namespace kivo {

namespace {

std::string parent_of(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string_view base_name(const std::string &path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string_view(path) : std::string_view(path).substr(slash + 1);
}

bool is_directory(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

/* The Unix name CreateFileW opens: \\?\unix + the name as it is (only here,
 * '"' and all), or the DOS name's; false with the last error set. */
bool unix_name_to_open(LPCWSTR name, std::string &path)
{
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!*name) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    return unix_prefixed_path(name, path) || dos_to_unix(name, path);
}

/* What the access, the disposition and the attributes ask of open(2). */
struct open_mode {
    bool write = false;
    bool create = false;    /* the disposition creates or truncates */
    bool name_only = false; /* no data access and no creation: a handle for the name only */
    int cloexec = 0;
    int oflags = 0;
    mode_t perm = 0;
};

/* false for a disposition that is none, or TRUNCATE_EXISTING without write */
bool mode_for(DWORD access, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags, open_mode &mode)
{
    bool read = access & (GENERIC_READ | GENERIC_ALL);
    bool write = access & (GENERIC_WRITE | GENERIC_ALL);
    int create = 0;
    switch (disposition) {
    case CREATE_NEW: create = O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: create = O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: create = O_CREAT; break;
    case TRUNCATE_EXISTING:
        if (!write)
            return false;
        create = O_TRUNC;
        break;
    default: return false;
    }
    mode.write = write;
    mode.create = create;
    mode.name_only = !read && !write && !create;
    mode.cloexec = sa && sa->bInheritHandle ? 0 : O_CLOEXEC;
    mode.oflags = (read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY) | mode.cloexec;
    mode.oflags |= O_NOCTTY | O_NONBLOCK | create; /* a FIFO must not block the open */
    mode.perm = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return true;
}

/* The descriptor as the disposition says; CREATE_ALWAYS and OPEN_ALWAYS
 * create where they can and tell whether the file existed. */
int open_by_disposition(const std::string &path, const open_mode &mode, DWORD disposition, bool &existed)
{
    if (mode.name_only)
        return platform::open_name_only(path.c_str(), mode.cloexec);
    if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) {
        int fd = open(path.c_str(), mode.oflags | O_EXCL, mode.perm);
        if (fd < 0 && errno == EEXIST) {
            existed = true;
            fd = open(path.c_str(), mode.oflags & ~(O_CREAT | O_EXCL));
        }
        return fd;
    }
    return open(path.c_str(), mode.oflags, mode.perm);
}

/* Backup semantics without writing, after EACCES: a directory or program that
 * may not be read still has a name (an execute-only program, an unreadable
 * directory). Returns its descriptor; or, where the platform opens no name
 * alone, -1 with name_alone set and st filled: the handle then holds the name
 * without a descriptor. Else -1 with errno EACCES. */
int open_name_despite_denial(const std::string &path, int cloexec, struct stat &st, bool &name_alone)
{
    int fd = platform::open_name_only(path.c_str(), cloexec);
    name_alone = fd < 0 && errno == EACCES && stat(path.c_str(), &st) == 0;
    if (!name_alone && fd < 0)
        errno = EACCES;
    return fd;
}

/* The last error of an open that failed with err. */
void set_open_error(int err, const std::string &path)
{
    if (err == EISDIR)
        SetLastError(ERROR_ACCESS_DENIED);
    else
        set_path_error(err, path);
}

/* The handle of an open file: fd (-1 for the name alone), blocking again
 * (it was opened without, for a FIFO's sake: the only status flag it was
 * opened with), its name, and its identity where st is known.
 * INVALID_HANDLE_VALUE with the last error set (fd closed) where there is no
 * room for it. */
HANDLE new_file_handle(int fd, std::string &&path, const struct stat *st, bool nonblocking)
{
    if (fd >= 0 && nonblocking)
        fcntl(fd, F_SETFL, 0);

    auto *obj = new (std::nothrow) file_object(fd, true, std::move(path));
    if (!obj) {
        if (fd >= 0)
            close(fd);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    if (st) {
        obj->dev = st->st_dev;
        obj->ino = st->st_ino;
    }
    HANDLE h = handle_alloc(obj);
    return h ? h : INVALID_HANDLE_VALUE;
}

HANDLE open_file(LPCWSTR name, DWORD access, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags)
{
    std::string path;
    if (!unix_name_to_open(name, path))
        return INVALID_HANDLE_VALUE;
    open_mode mode;
    if (!mode_for(access, sa, disposition, flags, mode)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }

    bool existed = false;
    int fd = open_by_disposition(path, mode, disposition, existed);
    struct stat st;
    bool name_alone = false, for_data = !mode.name_only;
    if (fd < 0 && errno == EACCES && (flags & FILE_FLAG_BACKUP_SEMANTICS) && !mode.write && !mode.create) {
        fd = open_name_despite_denial(path, mode.cloexec, st, name_alone);
        for_data = false;
    }
    if (fd < 0 && !name_alone) {
        set_open_error(errno, path);
        return INVALID_HANDLE_VALUE;
    }

    bool known = name_alone || fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode) && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
        close(fd);
        SetLastError(ERROR_ACCESS_DENIED); /* directories open only with backup semantics */
        return INVALID_HANDLE_VALUE;
    }
    /* A file opened to be read may be a program, whose headers are read next. */
    if (known && for_data && (mode.oflags & O_ACCMODE) != O_WRONLY)
        prime_image_reader(fd, st);
    HANDLE h = new_file_handle(fd, std::move(path), known ? &st : nullptr, for_data);
    if (h != INVALID_HANDLE_VALUE && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS))
        SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

/* Whether path leads to the file opened (a link to it counts). */
bool leads_to(const file_object &file, const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_dev == file.dev && st.st_ino == file.ino;
}

/* The name the file was opened by, resolved but for its last component, if
 * that still leads to the file. */
bool named_path(const file_object &file, std::string &path)
{
    std::string_view name = file.opened_by;
    while (name.size() > 1 && name.back() == '/')
        name.remove_suffix(1);
    size_t slash = name.rfind('/');
    if (slash == std::string_view::npos)
        return false;
    std::string_view last = name.substr(slash + 1);
    bool whole = last.empty() || last == "." || last == ".."; /* "/", "/a/.." have no last name to keep */
    std::string dir(whole ? name : name.substr(0, slash ? slash : 1));
    char *real = realpath(dir.c_str(), nullptr);
    if (!real)
        return false;
    std::string resolved = real;
    free(real);
    if (!whole) {
        if (resolved.back() != '/')
            resolved += '/';
        resolved += last;
    }
    if (!leads_to(file, resolved))
        return false;
    path = std::move(resolved);
    return true;
}

} // namespace

bool final_unix_path(file_object &file, std::string &path)
{
    if (!file.final_unix.empty() && leads_to(file, file.final_unix)) {
        path = file.final_unix;
        return true;
    }
    file.final_unix.clear();
    file.final_dos.clear();
    if (!file.opened_by.empty() && named_path(file, path)) {
        file.final_unix = path;
        return true;
    }
    std::string now;
    if (file.fd >= 0 && platform::final_path(file.fd, now)) {
        /* the descriptor's name, unless another file has taken it since */
        if (file.opened_by.empty() || leads_to(file, now)) {
            path = std::move(now);
            return true;
        }
    }
    errno = ENOENT;
    return false;
}

/* A pipe without reader is an error to report, not a signal that ends us. */
bool write_all(int fd, const char *p, size_t len, size_t *done)
{
    sigset_t pipe_set, old;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, &old);

    size_t off = 0;
    int err = 0;
    while (off < len) {
        ssize_t n = write(fd, p + off, len - off);
        if (n > 0) {
            off += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            /* a non-blocking fd behind a synchronous handle: wait until it takes more */
            struct pollfd pfd = {fd, POLLOUT, 0};
            if (poll(&pfd, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        err = n < 0 ? errno : EIO;
        break;
    }
    if (err == EPIPE && !sigismember(&old, SIGPIPE)) {
        /* SIGPIPE was not blocked before, so the pending one is ours: discard it */
        struct timespec zero = {0, 0};
        while (sigtimedwait(&pipe_set, NULL, &zero) < 0 && errno == EINTR)
            ;
    }
    pthread_sigmask(SIG_SETMASK, &old, NULL);
    *done = off;
    if (err) {
        SetLastError(win_error_from_errno(err));
        return false;
    }
    return true;
}

DWORD set_path_error(int err, const std::string &unix_path)
{
    DWORD code;
    switch (err) {
    case ENOENT: code = is_directory(parent_of(unix_path)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND; break;
    case ENOTDIR: code = ERROR_PATH_NOT_FOUND; break;
    default: code = win_error_from_errno(err); break;
    }
    SetLastError(code);
    return code;
}

/* Read-only when the owner may not write; hidden for a dot name, as Unix hides them. */
DWORD file_attributes(const struct stat &st, std::string_view name)
{
    DWORD attrs = 0;
    if (S_ISDIR(st.st_mode))
        attrs |= FILE_ATTRIBUTE_DIRECTORY;
    else if (!(st.st_mode & S_IWUSR))
        attrs |= FILE_ATTRIBUTE_READONLY;
    if (name.size() > 1 && name[0] == '.' && name != "..")
        attrs |= FILE_ATTRIBUTE_HIDDEN;
    return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}

} // namespace kivo

/* open(2) of the Unix name; share modes have no Unix counterpart and are not enforced. */
extern "C" HANDLE WINAPI CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    HANDLE h = kivo::open_file(lpFileName, dwDesiredAccess, lpSecurityAttributes, dwCreationDisposition,
                               dwFlagsAndAttributes);
    RELAY("(%s, %#x, %#x, %p, %u, %#x, %p) -> %p, error %u\n", debugstr_w(lpFileName), dwDesiredAccess,
          dwShareMode, lpSecurityAttributes, dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile, h,
          GetLastError());
    return h;
}

/* write(2) of the whole buffer; a non-blocking fd is waited on until it takes the rest. */
extern "C" BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                                 LPDWORD lpNumberOfBytesWritten, void *lpOverlapped)
{
    BOOL ret = FALSE;
    size_t done = 0;
    auto *file = kivo::handle_get_as<kivo::file_object>(hFile, kivo::object_kind::file);

    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    if (!file)
        ; /* ERROR_INVALID_HANDLE is set */
    else if (!lpBuffer && nNumberOfBytesToWrite)
        SetLastError(ERROR_INVALID_PARAMETER);
    else {
        ret = kivo::write_all(file->fd, static_cast<const char *>(lpBuffer), nNumberOfBytesToWrite, &done);
        if (lpNumberOfBytesWritten)
            *lpNumberOfBytesWritten = (DWORD)done;
    }
    RELAY("(%p, %p, %u, %p, %p) -> %d\n", hFile, lpBuffer, (unsigned)nNumberOfBytesToWrite, lpNumberOfBytesWritten,
          lpOverlapped, ret);
    return ret;
}

/* The file's Unix path now (final_unix_path), in DOS form behind \\?\ (without the drive for VOLUME_NAME_NONE). */
extern "C" DWORD WINAPI GetFinalPathNameByHandleW(HANDLE hFile, LPWSTR lpszFilePath, DWORD cchFilePath,
                                                  DWORD dwFlags)
{
    DWORD ret = 0;
    std::u16string_view prefix, name; /* the answer: prefix, then name */
    auto *file = kivo::handle_get_as<kivo::file_object>(hFile, kivo::object_kind::file);

    if (!file) {
        /* handle_get has set ERROR_INVALID_HANDLE */
    } else if (dwFlags & ~(FILE_NAME_OPENED | VOLUME_NAME_GUID | VOLUME_NAME_NT | VOLUME_NAME_NONE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
    } else if (dwFlags & (VOLUME_NAME_GUID | VOLUME_NAME_NT)) {
        SetLastError(ERROR_NOT_SUPPORTED); /* no volume devices here */
    } else {
        std::string real;
        if (!kivo::final_unix_path(*file, real))
            kivo::set_error_from_errno(); /* a pipe, or a file since deleted */
        else {
            if (file->final_dos.empty() || real != file->final_unix)
                file->final_dos = kivo::unix_to_dos(real);
            name = file->final_dos;
            if (dwFlags & VOLUME_NAME_NONE)
                name.remove_prefix(2);
            else
                prefix = u"\\\\?\\";
            size_t size = prefix.size() + name.size();
            if (!lpszFilePath || size >= cchFilePath)
                ret = (DWORD)size + 1; /* the room needed, terminator included */
            else {
                prefix.copy(lpszFilePath, prefix.size());
                name.copy(lpszFilePath + prefix.size(), name.size());
                lpszFilePath[size] = 0;
                ret = (DWORD)size;
            }
        }
    }
    RELAY("(%p, %p, %u, %#x) -> %u %s\n", hFile, lpszFilePath, cchFilePath, dwFlags, ret,
          debugstr_w((std::u16string(prefix) + std::u16string(name)).c_str()));
    return ret;
}

/* stat(2) of the Unix name (following links): directory, read-only, hidden or
 * normal. What the conversion of the name already learnt is not asked again. */
extern "C" DWORD WINAPI GetFileAttributesW(LPCWSTR lpFileName)
{
    DWORD ret = INVALID_FILE_ATTRIBUTES;
    std::string path;
    kivo::unix_lookup lookup;
    struct stat st;

    if (!lpFileName)
        SetLastError(ERROR_INVALID_PARAMETER);
    else if (!*lpFileName)
        SetLastError(ERROR_PATH_NOT_FOUND);
    else if (kivo::dos_to_unix(lpFileName, path, &lookup)) {
        if (lookup.state == kivo::unix_lookup::missing)
            SetLastError(ERROR_FILE_NOT_FOUND); /* its directory holds no such name */
        else if (lookup.state == kivo::unix_lookup::exists && !S_ISLNK(lookup.st.st_mode))
            ret = kivo::file_attributes(lookup.st, kivo::base_name(path));
        else if (stat(path.c_str(), &st))
            kivo::set_path_error(errno, path);
        else
            ret = kivo::file_attributes(st, kivo::base_name(path));
    }
    if (ret == INVALID_FILE_ATTRIBUTES)
        RELAY("(%s) -> %#x, error %u\n", debugstr_w(lpFileName), ret, GetLastError());
    else
        RELAY("(%s) -> %#x\n", debugstr_w(lpFileName), ret);
    return ret;
}
