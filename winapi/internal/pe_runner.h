/* PE images run in the PE runner (pe_runner.cpp). */
#ifndef KIVO_INTERNAL_PE_RUNNER_H
#define KIVO_INTERNAL_PE_RUNNER_H

#include <string>
#include <vector>

namespace kivo {

/* The Unix command of a CreateProcessW whose program is argv[0] (argv ends
 * with its NULL entry): for a PE image, the PE runner with the image and the
 * command line, held in storage; anything else unchanged. False with the last
 * error when the image cannot be run (no runner). */
bool route_pe_image(std::vector<char *> &argv, std::vector<std::string> &storage, const char16_t *command_line);

} // namespace kivo

#endif
