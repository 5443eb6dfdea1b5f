/* The fields of a request: a tag byte and a NUL-terminated value each. */
#include "request.h"

#include <stdlib.h>

#include "internal/hosted.h"

namespace kivo::conhost {

// Fields may come in any order: a repeated path, dir, title or show replaces the earlier one,
// while args and env grow in block order. The request is filled along the way, so after false it
// may be half filled.
bool decode_request(const std::string &block, program_request &request)
{
    for (size_t at = 0; at < block.size();) {
        size_t end = block.find('\0', at);
        if (end == std::string::npos)
            return false;
        char tag = block[at];
        // With a tag at 0 and the value "ls", end is 3, the value is the 2 bytes from 1, and the
        // next field starts at 4.
        std::string value = block.substr(at + 1, end - at - 1);
        at = end + 1;
        switch (tag) {
        case field_path:
            request.path = value;
            break;
        case field_arg:
            request.args.push_back(value);
            break;
        case field_env:
            request.env.push_back(value);
            break;
        case field_dir:
            request.dir = value;
            break;
        case field_nice: {
            char *rest;
            long nice = strtol(value.c_str(), &rest, 10);
            // strtol gives 0 for an empty value and stops at the x of "5x", hence both checks; an
            // overflow comes back as a limit of long, which the range refuses.
            if (value.empty() || *rest || nice < -20 || nice > 19)
                return false;
            request.set_nice = true;
            request.nice = (int)nice;
            break;
        }
        case field_title:
            request.title = value;
            break;
        case field_show:
            request.show = value;
            break;
        case field_group:
            if (value != "own")
                return false;
            request.own_group = true;
            break;
        default:
            return false;
        }
    }
    // An empty block never enters the loop and fails here.
    return !request.path.empty() && !request.args.empty();
}

} // namespace kivo::conhost
