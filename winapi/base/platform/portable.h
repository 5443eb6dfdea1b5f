/* The plain POSIX ways of the seam, in one place: posix.cpp is made of them,
 * and linux.cpp falls back on them where the running kernel lacks a call. */
#ifndef KIVO_BASE_PLATFORM_PORTABLE_H
#define KIVO_BASE_PLATFORM_PORTABLE_H

#include <signal.h>
#include <stddef.h>
#include <sys/types.h>

#include <string>

#include "base/platform/platform.h"

namespace kivo::platform::portable {

/* copy_readable through a pipe: the kernel reads the bytes for the write, or fails with EFAULT. */
bool copy_readable(const void *src, void *dst, size_t n);

/* realpath into a string: false with errno. */
bool real_path(const char *name, std::string &path);

/* executable_path from argv0 alone. */
bool executable_path(const char *argv0, std::string &path);

/* close_descriptors one at a time, below end. */
void close_descriptors(unsigned first, unsigned last, descriptor_end end, unsigned below);

/* wait_child and child_ended_within for a child followed by its pid alone. */
int wait_child(pid_t pid, siginfo_t &info, int options);
bool child_ended_within(pid_t pid, int wait_ms);

/* The text of a symbolic link that names an absolute path; false with errno (ENOENT for any other text). */
bool read_link(const char *link, std::string &target);

} // namespace kivo::platform::portable

#endif
