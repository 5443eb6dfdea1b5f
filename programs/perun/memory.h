/* The image in memory: its file, read once and mapped, and the image's pages,
 * mapped from the file where its layout lets them be, copied where not, zero
 * pages on demand past the data, each with its final protection but for what
 * the runner writes in (the import addresses, the TLS index, the base
 * relocations when it moved). */
#ifndef KIVO_PERUN_MEMORY_H
#define KIVO_PERUN_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "image.h"

namespace perun {

struct image_file {
    int fd = -1; /* open until the image is mapped */
    const unsigned char *data = nullptr;
    size_t size = 0;
    std::vector<unsigned char> copy; /* where the file cannot be mapped */
};

/* A run of the image's pages whose protection changes once the runner's
 * writes are done. */
struct pending_protection {
    uint32_t rva, size;
    int prot;
};

struct mapped_image {
    unsigned char *base = nullptr;
    bool moved = false; /* not at its preferred base: it must be relocated */
    std::vector<pending_protection> pending;
};

/* Maps the image at its preferred base or, where that is taken and it can
 * move, where the kernel has room (at a multiple of 64 KiB, as Windows places
 * images). refuse() is called, and does not return, where it cannot be had. */
mapped_image map_image(const image_plan &plan, const image_file &file, void (*refuse)(const std::string &why));

/* The pages the runner wrote get their final protection. */
bool protect_image(const mapped_image &image, std::string &error);

} // namespace perun

#endif
