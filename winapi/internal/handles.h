/* The one table of kernel objects behind HANDLE. Each subject defines its own
 * object type by deriving from kivo::object. */
#ifndef KIVO_INTERNAL_HANDLES_H
#define KIVO_INTERNAL_HANDLES_H

#include <windows.h>

namespace kivo {

enum class object_kind { file, process, thread, job, find };

struct object {
    explicit object(object_kind k) : kind(k) {}
    virtual ~object() = default;
    object(const object &) = delete;
    object &operator=(const object &) = delete;
    const object_kind kind;
};

/* Takes ownership of obj; returns its new handle, or NULL with ERROR_NOT_ENOUGH_MEMORY. */
HANDLE handle_alloc(object *obj);

/* The object behind h if it is of the given kind; else NULL and ERROR_INVALID_HANDLE. */
object *handle_get(HANDLE h, object_kind kind);

template <class T> T *handle_get_as(HANDLE h, object_kind kind) { return static_cast<T *>(handle_get(h, kind)); }

/* Removes h from the table and deletes its object; FALSE and ERROR_INVALID_HANDLE if unknown. */
BOOL handle_close(HANDLE h);

} // namespace kivo

#endif
