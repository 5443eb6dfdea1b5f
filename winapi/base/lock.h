/* A mutex taken only while the process has more than one thread: the layer
 * serves single-threaded programs, which need not pay for a lock each call. */
#ifndef KIVO_BASE_LOCK_H
#define KIVO_BASE_LOCK_H

#include <mutex>

#if __has_include(<sys/single_threaded.h>)
#include <sys/single_threaded.h>
#define KIVO_KNOWS_SINGLE_THREADED 1
#endif

namespace kivo {

/* No other thread runs now: none can be started inside a section of ours, which starts none. */
inline bool single_threaded()
{
#if KIVO_KNOWS_SINGLE_THREADED
    return __libc_single_threaded;
#else
    return false;
#endif
}

/* std::lock_guard's and std::unique_lock's part, where another thread may run. */
class guard_if_threaded {
public:
    explicit guard_if_threaded(std::mutex &m) : mutex(m), held(!single_threaded())
    {
        if (held)
            mutex.lock();
    }
    ~guard_if_threaded() { unlock(); }
    guard_if_threaded(const guard_if_threaded &) = delete;
    guard_if_threaded &operator=(const guard_if_threaded &) = delete;
    void unlock()
    {
        if (held)
            mutex.unlock();
        held = false;
    }

private:
    std::mutex &mutex;
    bool held;
};

} // namespace kivo

#endif
