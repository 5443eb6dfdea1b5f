/* A static program cannot load GIO: where a document needs an application,
 * its dynamic documents helper makes the plan, and the program carries it
 * out (internal/gio_open.h). */
#ifndef KIVO_INTERNAL_HANDOVER_H
#define KIVO_INTERNAL_HANDOVER_H

#include <string>
#include <vector>

#include "internal/gio_open.h"

namespace kivo {

/* The helper's argument vector for a request, its answer to be written to
 * answer_fd (programs/start-documents/main.cpp reads it):
 *   helper FD [--wait] [--class ID] [--directory DIR] -- {f PATH | u URL}... */
std::vector<std::string> documents_helper_arguments(const std::string &helper, int answer_fd,
                                                    const open_request &request);

/* Runs the helper (found beside the running program or where it is installed
 * relative to it) with our environment and standard handles, as no child of
 * ours (it ends by itself: no process of it is left to us), and reads its
 * plan. False with the last error and plan.failure: the helper's, or
 * ERROR_NO_ASSOCIATION when there is no helper, it cannot be run, or it gave
 * no answer. */
bool ask_documents_helper(const open_request &request, open_plan &plan);

} // namespace kivo

#endif
