/* What the layer asks the host to run: the request that follows host_request
 * (internal/hosted.h), decoded. */
#ifndef KIVO_CONHOST_REQUEST_H
#define KIVO_CONHOST_REQUEST_H

#include <string>
#include <vector>

namespace kivo::conhost {

struct program_request {
    std::string path;              /* what to execute */
    std::vector<std::string> args; /* argv, argv[0] first */
    std::vector<std::string> env;  /* the caller's environment */
    std::string dir;
    bool set_nice = false;
    int nice = 0;
    std::string title;
    std::string show; /* "", "minimized" or "maximized" */
    bool own_group = false; /* a process group of its own, the window's foreground one (else the host's) */
};

/* False when the block is not a well-formed request (a field without its end,
 * an unknown tag, no path or no argv[0]). */
bool decode_request(const std::string &block, program_request &request);

} // namespace kivo::conhost

#endif
