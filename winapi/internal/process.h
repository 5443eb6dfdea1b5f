/* Process objects shared by kernel32 (CreateProcessW, waiting, jobs) and shell32. */
#ifndef KIVO_INTERNAL_PROCESS_H
#define KIVO_INTERNAL_PROCESS_H

#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>
#include <windows.h>

namespace kivo {

/* A handle for a child of this process that someone else spawned (GIO, for
 * example), followed as the layer's own children are (by a pidfd on Linux).
 * NULL with the last error on failure. */
HANDLE process_handle_from_pid(pid_t pid);

/* One process handle that stands for several processes (the instances an
 * application was started in, one per document): it ends when all of them
 * have, its exit code is the first non-zero one in the order given (or 0), and
 * a job it joins takes every one of them. The members' own handles may be
 * closed afterwards. NULL with the last error (ERROR_INVALID_HANDLE when one
 * is no process handle). */
HANDLE process_group_handle(const std::vector<HANDLE> &members);

/* The first regular, executable file called name in a directory of the Unix
 * PATH, as execvp finds it but in absolute entries only: an empty or relative
 * entry would make the answer depend on the current directory. Without PATH,
 * /usr/local/bin:/usr/bin:/bin, what a login shell sets before any profile:
 * the programs installed here, then the system's. */
bool find_on_unix_path(std::string_view name, std::string &unix_path);

/* The Unix command of a CreateProcessW whose program is argv[0] (argv ends
 * with its NULL entry): for a PE image, the PE runner with the image and the
 * command line (pe_runner.cpp), held in storage; anything else unchanged.
 * False with the last error when the image cannot be run (no runner). */
bool route_pe_image(std::vector<char *> &argv, std::vector<std::string> &storage, const char16_t *command_line);

/* The running program's own file, links resolved (the helpers and the PE
 * runner are looked for beside it): as the platform says, or from argv[0],
 * a bare one as the shell found it along PATH. False with errno when unknown. */
bool own_program_file(std::string &path);

/* The C runtime's splitting of a command line into arguments, argv[0] rule included. */
std::vector<std::u16string> split_command_line(std::u16string_view cmdline);

/* The same as UTF-8: each argument ended by a NUL, one after the other in
 * text (made here, in one piece), args pointing at each; returns how many
 * there are (at least 1: argv[0], perhaps empty). */
size_t split_command_line_utf8(std::u16string_view cmdline, std::unique_ptr<char[]> &text, std::vector<char *> &args);

} // namespace kivo

#endif
