/* A fault while the image runs, said as Windows names the exception: one line
 * on standard error, and the exit status of its code (internal/exit_status.h),
 * as a process that Windows ends for an unhandled exception has that code. */
#ifndef KIVO_PERUN_CRASH_H
#define KIVO_PERUN_CRASH_H

#include <stdint.h>

#include <string>

namespace perun {

/* From here on, a fault (an access violation, a breakpoint, a division by
 * zero, an illegal instruction, a stack overflow ...) ends the process with
 * "perun: IMAGE: access violation (0xC0000005) at 0x00405D3A in start.exe,
 * reading 0x00000000": image_name as the runner was given it, module the
 * image's file name, the code where the fault is in the image. Handled on a
 * stack of its own, so that an overflowed one can be told. */
void report_faults(const unsigned char *image, uint32_t size, const std::string &image_name, const std::string &module);

} // namespace perun

#endif
