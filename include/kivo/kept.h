/* What a program keeps to its end by design and never frees (the launcher's
 * command line, attribute list, PATHEXT copy): marked where it is allocated,
 * so that the leak check of a build with the sanitizers takes it for what it
 * is. Nothing at all in other builds. */
#ifndef KIVO_KEPT_H
#define KIVO_KEPT_H

#if defined(__SANITIZE_ADDRESS__)
#define KIVO_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KIVO_LEAK_CHECKED 1
#endif
#endif

#if KIVO_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

static inline void kivo_kept(const void *p)
{
#if KIVO_LEAK_CHECKED
    if (p)
        __lsan_ignore_object(p);
#else
    (void)p;
#endif
}

#endif
