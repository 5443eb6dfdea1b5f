/* Block scans that read past a string's terminator: their loads never cross
 * into a page the string does not reach (an aligned block lies in one page,
 * an unaligned one is taken only where it does), so they are safe, but
 * AddressSanitizer would take the bytes past the terminator for an overflow.
 * The same code runs in every build, so that the sanitizers and the fuzzers
 * see what a release runs:
 *
 * KIVO_OVERREAD marks the functions that make such loads, and only those, so
 * that AddressSanitizer does not instrument them (nor, being of other
 * attributes, inlines them into code that it does);
 *
 * kivo_check_read(p, bytes) and kivo_check_write(p, bytes) then check what
 * such a function found to be the string, and what it wrote: under
 * AddressSanitizer a span that is not all addressable is reported as an
 * instrumented access to it would have been (a string that has no terminator
 * in its object, a copy past its buffer); elsewhere they are nothing. */
#ifndef KIVO_OVERREAD_H
#define KIVO_OVERREAD_H

#include <stddef.h>

#if defined(__SANITIZE_ADDRESS__)
#define KIVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_ASAN 1
#endif
#endif

#if defined(__GNUC__)
#define KIVO_OVERREAD __attribute__((no_sanitize("address")))
#else
#define KIVO_OVERREAD
#endif

#ifdef KIVO_ASAN
#include <sanitizer/asan_interface.h>

static inline __attribute__((noinline)) void kivo_check_span(const void *p, size_t bytes, int is_write)
{
    const char *start = static_cast<const char *>(p);
    if (char *bad = static_cast<char *>(__asan_region_is_poisoned(const_cast<char *>(start), bytes)))
        __asan_report_error(__builtin_return_address(0), __builtin_frame_address(0), __builtin_frame_address(0), bad,
                            is_write, bytes - (size_t)(bad - start));
}
static inline void kivo_check_read(const void *p, size_t bytes) { kivo_check_span(p, bytes, 0); }
static inline void kivo_check_write(void *p, size_t bytes) { kivo_check_span(p, bytes, 1); }
#else
static inline void kivo_check_read(const void *, size_t) {}
static inline void kivo_check_write(void *, size_t) {}
#endif

#endif
