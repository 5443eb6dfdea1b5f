/* The Unix exit status of a Windows exit code: what ExitProcess ends the
 * process with, and what the PE runner ends with when the image faults. */
#ifndef KIVO_INTERNAL_EXIT_STATUS_H
#define KIVO_INTERNAL_EXIT_STATUS_H

#include <windows.h>

namespace kivo {

/* The low 8 bits of the code, all a Unix status holds; but a code that is not
 * 0 and whose low 8 bits are (256, 0xC0000100) gives exit_status_lost_bits,
 * so that a failure never reads as success. Safe in a signal handler. */
constexpr int exit_status_lost_bits = 255;
int exit_status_of(UINT code);

} // namespace kivo

#endif
