/* The running program's own file (own_program.cpp): the helpers and the PE
 * runner are looked for beside it. */
#ifndef KIVO_INTERNAL_OWN_PROGRAM_H
#define KIVO_INTERNAL_OWN_PROGRAM_H

#include <string>

namespace kivo {

/* Its path, links resolved: as the platform says, or from argv[0], a bare one
 * as the shell found it along PATH. False with errno when unknown. */
bool own_program_file(std::string &path);

} // namespace kivo

#endif
