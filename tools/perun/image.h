/* What the PE runner needs to know of an image, read from the file's bytes by
 * a pure function (the fuzz target calls it on anything): where each section
 * goes, what must be relocated, what must be imported. */
#ifndef KIVO_PERUN_IMAGE_H
#define KIVO_PERUN_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace perun {

struct section {
    uint32_t rva = 0;
    uint32_t mapped_size = 0; /* in memory, zero-filled past the file's data */
    uint32_t file_offset = 0;
    uint32_t file_size = 0;   /* bytes copied from the file, at most mapped_size */
    uint32_t characteristics = 0;
};

struct imported_function {
    std::string name;      /* empty when imported by ordinal */
    uint16_t ordinal = 0;
    uint32_t slot_rva = 0; /* its entry in the import address table */
};

struct imported_dll {
    std::string name;
    std::vector<imported_function> functions;
};

struct image_plan {
    uint32_t image_base = 0; /* preferred */
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t entry_rva = 0;
    bool relocatable = false; /* has base relocations */
    std::vector<section> sections;
    std::vector<uint32_t> relocations; /* RVAs of 32-bit absolute addresses */
    std::vector<imported_dll> imports;
};

/* Limits past which an image is refused rather than tried. */
constexpr uint32_t max_image_size = 256u << 20;
constexpr size_t max_sections = 96;
constexpr size_t max_imports = 65536;

/* Reads a PE32 console executable for x86 from its file's bytes. False with
 * a message ("a DLL, not a program", "section 2 lies past the end of the
 * file" ...) for anything else or anything malformed; every RVA and offset in
 * a plan that is returned lies inside the image or the file. */
bool read_image(const unsigned char *data, size_t size, image_plan &plan, std::string &error);

} // namespace perun

#endif
