/* What the PE runner needs to know of an image, read from the file's bytes by
 * a pure function (the fuzz target calls it on anything): where each section
 * goes, where its base relocations are, what must be imported, and the
 * image's static thread-local storage; and the base relocations applied, when
 * the image must move, by another. */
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
    uint32_t file_size = 0;   /* bytes from the file, at most mapped_size */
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
    size_t first = 0, count = 0; /* its functions, in the plan's */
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
    uint32_t section_alignment = 0;
    uint32_t entry_rva = 0;
    /* The base relocations' directory, read only where the image must move
     * (relocate): relocatable when it has one and is not marked stripped. */
    bool relocatable = false;
    uint32_t relocations_rva = 0;
    uint32_t relocations_size = 0;
    std::vector<section> sections;
    std::vector<imported_dll> imports;
    std::vector<imported_function> functions; /* of every DLL, in order */
    tls_plan tls;
};

/* Limits past which an image is refused rather than tried. */
constexpr uint32_t max_image_size = 256u << 20;
constexpr size_t max_sections = 96;
constexpr size_t max_imports = 65536;
constexpr size_t max_tls_callbacks = 1024;
constexpr size_t max_import_name = 65535;       /* the longest a Windows loader takes */
constexpr size_t max_long_names = 16u << 20;    /* bytes of the names over 256 bytes, in all */

/* Reads a PE32 console executable for x86 from its file's bytes. False with
 * a message ("a DLL, not a program", "section 2 lies past the end of the
 * file" ...) for anything else, and for anything the format forbids (sections
 * not aligned or not adjacent, alignments that are no powers of two ...);
 * every RVA and offset in a plan that is returned lies inside the image or the
 * file, and every TLS callback in a code section. */
bool read_image(const unsigned char *data, size_t size, image_plan &plan, std::string &error);

/* Moves every address the base relocations name by delta (the image's base
 * less its preferred one, a multiple of 64 KiB), in image, the plan's image
 * as mapped (size_of_image bytes); the table is read from the file's bytes,
 * which a relocation cannot change. False with a message for a table that is
 * malformed, lies outside the sections, names a place outside the image, or
 * holds a type x86 does not define; image may then be half done. */
bool relocate(const unsigned char *data, size_t size, const image_plan &plan, unsigned char *image, uint32_t delta,
              std::string &error);

/* A name the image holds, for a message: its bytes where they are printable
 * ASCII, \xNN where not (no terminal is sent what the file says); a long one
 * cut, with its length. */
std::string printable(std::string_view name);

} // namespace perun

#endif
