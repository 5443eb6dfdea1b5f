/* File objects behind HANDLE: an fd. The standard handles are file objects that
 * do not own their fd; CreateFileW makes ones that do. */
#ifndef KIVO_INTERNAL_FILE_H
#define KIVO_INTERNAL_FILE_H

#include <unistd.h>

#include "internal/handles.h"

namespace kivo {

struct file_object : object {
    file_object(int fd_, bool owns_fd_) : object(object_kind::file), fd(fd_), owns_fd(owns_fd_) {}
    ~file_object() override
    {
        if (owns_fd && fd >= 0)
            ::close(fd);
    }
    int fd;
    bool owns_fd;
};

} // namespace kivo

#endif
