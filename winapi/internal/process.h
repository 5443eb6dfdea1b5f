/* Process objects shared by kernel32 (CreateProcessW, waiting, jobs) and shell32. */
#ifndef KIVO_INTERNAL_PROCESS_H
#define KIVO_INTERNAL_PROCESS_H

#include <string>
#include <sys/types.h>
#include <vector>
#include <windows.h>

namespace kivo {

/* A handle for a child of this process that someone else spawned (GIO, for
 * example); the layer opens a pidfd for it. NULL with the last error on failure. */
HANDLE process_handle_from_pid(pid_t pid);

/* The C runtime's splitting of a command line into arguments, argv[0] rule included. */
std::vector<std::u16string> split_command_line(std::u16string_view cmdline);

} // namespace kivo

#endif
