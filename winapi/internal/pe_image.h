/* Reading a PE image (the Windows PE/COFF layout) from bytes that may be
 * anything: a file the PE runner is given, or an image as mapped (where
 * offsets are RVAs). Nothing here reads outside the range it is given. */
#ifndef KIVO_INTERNAL_PE_IMAGE_H
#define KIVO_INTERNAL_PE_IMAGE_H

#include <stddef.h>
#include <stdint.h>

namespace kivo::pe {

/* A range of bytes read little-endian; has() before every read. */
struct bytes {
    const unsigned char *data = nullptr;
    size_t size = 0;

    bool has(size_t offset, size_t n) const { return offset <= size && n <= size - offset; }
    uint16_t u16(size_t at) const { return (uint16_t)(data[at] | data[at + 1] << 8); }
    uint32_t u32(size_t at) const { return u16(at) | (uint32_t)u16(at + 2) << 16; }
};

constexpr uint16_t machine_i386 = 0x14c;
constexpr uint16_t magic_pe32 = 0x10b;
constexpr uint16_t magic_pe32_plus = 0x20b;
constexpr uint16_t file_executable_image = 0x0002;
constexpr uint16_t file_dll = 0x2000;
constexpr uint16_t subsystem_gui = 2;
constexpr uint16_t subsystem_cui = 3;

/* Data directories by index. */
constexpr unsigned directory_import = 1;
constexpr unsigned directory_resource = 2;
constexpr unsigned directory_base_relocation = 5;
constexpr unsigned directory_tls = 9;

constexpr size_t section_header_size = 40;

/* What the headers say, with the offsets of the parts that follow them. */
struct headers {
    uint16_t machine = 0;
    uint16_t section_count = 0;
    uint16_t characteristics = 0;
    uint16_t magic = 0;
    uint16_t subsystem = 0;
    uint32_t entry_rva = 0;
    uint64_t image_base = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    size_t sections_at = 0;       /* the section table */
    size_t directories_at = 0;    /* the data directories, 8 bytes each */
    unsigned directory_count = 0; /* those present, at most 16 */

    uint32_t directory_rva(const bytes &b, unsigned index) const
    {
        return index < directory_count ? b.u32(directories_at + 8 * index) : 0;
    }
    uint32_t directory_size(const bytes &b, unsigned index) const
    {
        return index < directory_count ? b.u32(directories_at + 8 * index + 4) : 0;
    }
};

/* What an MZ file's first headers say it is: a DOS program alone, a 16-bit
 * (NE) or a PE image, with the PE file header's machine and characteristics
 * and the optional header's magic (0 where the file ends before it). */
enum class mz_kind { none, dos, ne, pe };
struct mz_signature {
    mz_kind kind = mz_kind::none;
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t magic = 0;
};

/* The DOS header and the header it points at, as far as b holds them: none
 * without a DOS header; dos where no NE or PE header follows it. */
mz_signature read_signature(const bytes &b);

/* Where the DOS header says the NT header is (b must hold the DOS header). */
inline size_t nt_header_at(const bytes &b) { return b.u32(0x3c); }

/* The DOS header, the NT signature, the file header and the optional header
 * (PE32 or PE32+) with its data directories; the section table must fit too.
 * False with a short reason (static text) when any of it is missing. */
bool read_headers(const bytes &b, headers &h, const char **why);

/* The string id of the string table (RT_STRING) of a mapped image whose
 * headers are h: language 1033, or else the first language there is. True
 * with the text's offset in the image and its length in UTF-16 units (an
 * empty string counts as absent, as LoadStringW has it). */
bool find_string(const bytes &image, const headers &h, unsigned id, size_t *text_at, size_t *length);

} // namespace kivo::pe

#endif
