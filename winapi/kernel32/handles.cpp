/* The handle table: slot i holds the object of handle (i + 1) * 4. Freed slots
 * are reused, lowest first, as Windows reuses handle values. */
#include <mutex>
#include <stdlib.h>

#include "base/lock.h"
#include "internal/handles.h"

namespace kivo {

namespace {

std::mutex table_lock;
object **table;        /* slots; NULL = free */
size_t table_size;     /* allocated slots */
size_t first_free;     /* no free slot below this index */

bool slot_of(HANDLE h, size_t &slot)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v == 0 || (v & 3) || v / 4 > table_size)
        return false;
    slot = v / 4 - 1;
    return true;
}

} // namespace

HANDLE handle_alloc(object *obj)
{
    if (!obj) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return NULL;
    }
    kivo::guard_if_threaded guard(table_lock);
    size_t i = first_free;
    while (i < table_size && table[i])
        i++;
    if (i == table_size) {
        size_t grown = table_size ? table_size * 2 : 16;
        void *mem = realloc(table, grown * sizeof(*table));
        if (!mem) {
            /* The table owns obj from the call on, even when it has no room;
             * its destructor may need the table, so not under the lock. */
            guard.unlock();
            delete obj;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return NULL;
        }
        table = static_cast<object **>(mem);
        for (size_t k = table_size; k < grown; k++)
            table[k] = NULL;
        table_size = grown;
    }
    table[i] = obj;
    first_free = i + 1;
    return reinterpret_cast<HANDLE>((i + 1) * 4);
}

object *handle_get(HANDLE h, object_kind kind)
{
    {
        kivo::guard_if_threaded guard(table_lock);
        size_t slot;
        if (slot_of(h, slot) && table[slot] && table[slot]->kind == kind)
            return table[slot];
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return NULL;
}

BOOL handle_close(HANDLE h)
{
    object *obj = NULL;
    {
        kivo::guard_if_threaded guard(table_lock);
        size_t slot;
        if (slot_of(h, slot) && table[slot]) {
            obj = table[slot];
            table[slot] = NULL;
            if (slot < first_free)
                first_free = slot;
        }
    }
    if (!obj) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete obj; /* outside the lock: a destructor may use the table */
    return TRUE;
}

} // namespace kivo

extern "C" BOOL WINAPI CloseHandle(HANDLE hObject) { return kivo::handle_close(hObject); }
