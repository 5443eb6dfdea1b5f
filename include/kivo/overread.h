/* Block scans that read past a string's terminator: an aligned load never
 * crosses into the next page, so they are safe, but the sanitizers see an
 * overflow in them. KIVO_NO_OVERREAD says to scan without them. */
#ifndef KIVO_OVERREAD_H
#define KIVO_OVERREAD_H

#if defined(__SANITIZE_ADDRESS__)
#define KIVO_NO_OVERREAD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KIVO_NO_OVERREAD 1
#endif
#endif

#endif
