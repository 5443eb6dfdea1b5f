/* Files: the objects behind HANDLE (an fd; the standard handles are file
 * objects that do not own theirs, CreateFileW makes ones that do, or none for
 * a name that may not be read where the platform has no name-only open),
 * writing to them, their attributes and the errors of operations on Unix paths. */
#ifndef KIVO_INTERNAL_FILE_H
#define KIVO_INTERNAL_FILE_H

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/handles.h"

namespace kivo {

struct file_object : object {
    file_object(int fd_, bool owns_fd_, std::string opened_by_ = {})
        : object(object_kind::file), fd(fd_), owns_fd(owns_fd_), opened_by(std::move(opened_by_))
    {
    }
    ~file_object() override
    {
        if (owns_fd && fd >= 0)
            ::close(fd);
    }
    int fd;
    bool owns_fd;
    std::string opened_by; /* the Unix path it was opened by; empty when it was not opened by a name */
    dev_t dev = 0;         /* with ino, the file opened by that name */
    ino_t ino = 0;
    /* Its final name as last found, in both forms: asked again (for a buffer of the room it needs),
     * it need only be seen to lead to the file still. */
    std::string final_unix;
    std::u16string final_dos;
};

/* The Unix path of an opened file now: the name it was opened by, its
 * directory resolved and its last component kept (a symbolic link keeps its
 * own name), while that name still leads to the file; else the platform's
 * name of the descriptor (Linux: renames followed). False with errno when it
 * has none (a pipe, a file deleted or replaced). */
bool final_unix_path(file_object &file, std::string &path);

/* Writes all of p to fd; *done gets what was written. A pipe without reader
 * fails with ERROR_BROKEN_PIPE instead of raising SIGPIPE. Sets the last
 * error on failure. */
bool write_all(int fd, const char *p, size_t len, size_t *done);

/* Sets the Windows error of a failed operation on a Unix path: ENOENT is
 * ERROR_FILE_NOT_FOUND when the directory holding the name exists, else
 * ERROR_PATH_NOT_FOUND; ENOTDIR is ERROR_PATH_NOT_FOUND. Returns the code. */
DWORD set_path_error(int err, const std::string &unix_path);

/* The attributes Windows shows for a file of this stat and Unix name. */
DWORD file_attributes(const struct stat &st, std::string_view name);

} // namespace kivo

#endif
