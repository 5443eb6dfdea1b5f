/* What the PE runner needs to know of an image, read from the file's bytes by
 * a pure function (the fuzz target calls it on anything): where each section
 * goes, what must be relocated, what must be imported, and the image's static
 * thread-local storage. */
#ifndef KIVO_PERUN_IMAGE_H
#define KIVO_PERUN_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace perun {

struct section {
    uint32_t rva = 0;
    uint32_t mapped_size = 0; /* in memory, zero-filled past the file's data */
    uint32_t file_offset = 0;
    uint32_t file_size = 0;   /* bytes copied from the file, at most mapped_size */
    uint32_t characteristics = 0;
};

/* Names point into the file's bytes, each with its NUL after it: the plan
 * holds while the bytes it was read from do. */
struct imported_function {
    std::string_view name; /* empty when imported by ordinal */
    uint16_t ordinal = 0;
    uint32_t slot_rva = 0; /* its entry in the import address table */
};

struct imported_dll {
    std::string_view name;
    std::vector<imported_function> functions;
};

/* Static TLS (the TLS directory): a thread's block is a copy of the template,
 * as the image holds it once mapped and relocated, and zero_fill zero bytes
 * after it; its index goes to index_rva; the callbacks are called before the
 * entry point and at exit. */
struct tls_plan {
    bool present = false;
    uint32_t template_rva = 0;
    uint32_t template_size = 0;
    uint32_t zero_fill = 0;
    uint32_t alignment = 0; /* of the block, in bytes; 0: what the allocator gives */
    uint32_t index_rva = 0;
    std::vector<uint32_t> callbacks; /* RVAs in code, in the order they are called */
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
    tls_plan tls;
};

/* Limits past which an image is refused rather than tried. */
constexpr uint32_t max_image_size = 256u << 20;
constexpr size_t max_sections = 96;
constexpr size_t max_imports = 65536;
constexpr size_t max_tls_callbacks = 1024;

/* Reads a PE32 console executable for x86 from its file's bytes. False with
 * a message ("a DLL, not a program", "section 2 lies past the end of the
 * file" ...) for anything else, and for anything the format forbids (sections
 * not aligned or not adjacent, alignments that are no powers of two ...);
 * every RVA and offset in a plan that is returned lies inside the image or the
 * file, and every TLS callback in a code section. */
bool read_image(const unsigned char *data, size_t size, image_plan &plan, std::string &error);

} // namespace perun

#endif
