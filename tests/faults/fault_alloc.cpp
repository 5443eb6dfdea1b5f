/* The allocation faults of start_faults, a test-only build of start in which
 * calls of the C allocator are renamed to these (tests/CMakeLists.txt):
 *   KIVO_FAULT_ALLOC=N        the launcher's Nth malloc, realloc or _wcsdup fails,
 *   KIVO_FAULT_LAYER_ALLOC=N  the Nth malloc, calloc, realloc or strdup of
 *                             the layer and the debug channels fails;
 * N+ makes that one and every later one fail. Each failure is told on stderr
 * as "fault: allocation N failed". C++ allocations (operator new) are not
 * counted. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" char16_t *_wcsdup(const char16_t *s);

namespace {

struct countdown {
    const char *variable;
    long count = 0;
    long fail_at = -1; /* -1: not read yet, 0: no fault */
    bool fail_after = false;

    bool fails()
    {
        if (fail_at < 0) {
            const char *countdown = getenv(variable);
            char *end = nullptr;
            fail_at = countdown ? strtol(countdown, &end, 10) : 0;
            fail_after = end && *end == '+';
        }
        count++;
        if (!fail_at || (fail_after ? count < fail_at : count != fail_at))
            return false;
        fprintf(stderr, "fault: allocation %ld failed\n", count);
        errno = ENOMEM;
        return true;
    }
};

countdown launcher{"KIVO_FAULT_ALLOC"};
countdown layer{"KIVO_FAULT_LAYER_ALLOC"};

} // namespace

extern "C" void *kivo_fault_malloc(size_t size) { return launcher.fails() ? nullptr : malloc(size); }

extern "C" void *kivo_fault_realloc(void *p, size_t size) { return launcher.fails() ? nullptr : realloc(p, size); }

extern "C" char16_t *kivo_fault_wcsdup(const char16_t *s) { return launcher.fails() ? nullptr : _wcsdup(s); }

extern "C" void *kivo_fault_layer_malloc(size_t size) { return layer.fails() ? nullptr : malloc(size); }

extern "C" void *kivo_fault_layer_calloc(size_t n, size_t size) { return layer.fails() ? nullptr : calloc(n, size); }

extern "C" void *kivo_fault_layer_realloc(void *p, size_t size) { return layer.fails() ? nullptr : realloc(p, size); }

extern "C" char *kivo_fault_layer_strdup(const char *s) { return layer.fails() ? nullptr : strdup(s); }
