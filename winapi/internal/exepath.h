/* Where programs are found (exepath.cpp): the Unix PATH, and the user's
 * opt-out of the current directory (NeedCurrentDirectoryForExePathW). */
#ifndef KIVO_INTERNAL_EXEPATH_H
#define KIVO_INTERNAL_EXEPATH_H

#include <string>
#include <string_view>

namespace kivo {

/* The first regular, executable file called name in a directory of the Unix
 * PATH, as execvp finds it but in absolute entries only: an empty or relative
 * entry would make the answer depend on the current directory. Without PATH,
 * /usr/local/bin:/usr/bin:/bin, what a login shell sets before any profile:
 * the programs installed here, then the system's. Where no directory has it
 * under its exact name, the same walk again with letter case ignored, as a
 * DOS name's components are found (dospath.h): SH finds /usr/bin/sh. */
bool find_on_unix_path(std::string_view name, std::string &unix_path);

/* A command's program as a spawn of the desktop finds it: a name with a slash
 * as it is (if we may execute it), else along the Unix PATH. */
bool find_command(const std::string &name, std::string &program);

} // namespace kivo

#endif
