/* A static program cannot load GIO: where a document needs an application,
 * the program becomes its dynamic helper, which runs the request again with
 * GIO. */
#ifndef KIVO_INTERNAL_HANDOVER_H
#define KIVO_INTERNAL_HANDOVER_H

#include <string>
#include <vector>

namespace kivo {

/* Replaces this process (the same pid, the environment unchanged, descriptors
 * as they are) with the documents helper, found beside the running program or
 * where it is installed relative to it, given args as its argument vector
 * (args[0] first, as the program itself was given them). Returns only when
 * that fails, with a warn-class message naming the helper and the last error
 * ERROR_NO_ASSOCIATION, as when GIO is missing. */
void hand_over_to_documents_helper(const std::vector<std::string> &args);

} // namespace kivo

#endif
