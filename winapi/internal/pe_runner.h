/* PE images run in the PE runner (pe_runner.cpp). */
#ifndef KIVO_INTERNAL_PE_RUNNER_H
#define KIVO_INTERNAL_PE_RUNNER_H

#include <string>
#include <vector>

#include <windows.h>

namespace kivo {

/* CreateProcessW's error for a PE image where no runner was built or installed
 * (a code of the layer's own, bit 29: its text says how to get the runner). */
constexpr DWORD error_no_pe_runner = 0x20000003;

/* The Unix command of a CreateProcessW whose program is argv[0] (argv ends
 * with its NULL entry): for a PE image, the PE runner with the image and the
 * command line (in pieces of at most 32768 units), held in storage; anything
 * else unchanged. False with the last error when the image cannot be run
 * (error_no_pe_runner). */
bool route_pe_image(std::vector<char *> &argv, std::vector<std::string> &storage, const char16_t *command_line);

} // namespace kivo

#endif
