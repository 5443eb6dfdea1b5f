/* pidfd_open and pidfd_send_signal. glibc 2.36 declares them without C
 * linkage for C++, hence the wrapper. */
#ifndef KIVO_KERNEL32_PIDFD_H
#define KIVO_KERNEL32_PIDFD_H

extern "C" {
#include <sys/pidfd.h>
}

#endif
