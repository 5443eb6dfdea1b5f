/* Reading PE headers and the string table of a mapped image, bounds checked
 * at every step: the PE runner reads files with it, LoadStringW images. */
#include "internal/pe_image.h"

namespace kivo::pe {

mz_signature read_signature(const bytes &b)
{
    mz_signature s;
    if (!b.has(0, 2) || b.u16(0) != 0x5a4d)
        return s;
    s.kind = mz_kind::dos;
    if (!b.has(0, 0x40))
        return s;
    size_t nt = nt_header_at(b);
    if (b.has(nt, 2) && b.u16(nt) == 0x454e) { /* "NE" */
        s.kind = mz_kind::ne;
        return s;
    }
    if (!b.has(nt, 24) || b.u32(nt) != 0x00004550)
        return s;
    s.kind = mz_kind::pe;
    s.machine = b.u16(nt + 4);
    s.characteristics = b.u16(nt + 22);
    if (b.has(nt + 24, 2))
        s.magic = b.u16(nt + 24);
    return s;
}

bool read_headers(const bytes &b, headers &h, const char **why)
{
    h = headers();
    mz_signature s = read_signature(b);
    if (s.kind == mz_kind::none || !b.has(0, 0x40)) {
        *why = "no DOS header";
        return false;
    }
    size_t nt = nt_header_at(b);
    if (s.kind != mz_kind::pe) {
        *why = "no PE header";
        return false;
    }
    size_t file = nt + 4;
    h.machine = b.u16(file);
    h.section_count = b.u16(file + 2);
    uint16_t optional_size = b.u16(file + 16);
    h.characteristics = b.u16(file + 18);

    size_t optional = file + 20;
    if (!b.has(optional, optional_size) || optional_size < 2) {
        *why = "truncated optional header";
        return false;
    }
    h.magic = b.u16(optional);
    size_t fixed, count_at; /* the optional header's size before its directories */
    if (h.magic == magic_pe32) {
        fixed = 96;
        count_at = 92;
    } else if (h.magic == magic_pe32_plus) {
        fixed = 112;
        count_at = 108;
    } else {
        *why = "unknown optional header";
        return false;
    }
    if (optional_size < fixed) {
        *why = "truncated optional header";
        return false;
    }
    h.entry_rva = b.u32(optional + 16);
    if (h.magic == magic_pe32)
        h.image_base = b.u32(optional + 28);
    else
        h.image_base = b.u32(optional + 24) | (uint64_t)b.u32(optional + 28) << 32;
    h.section_alignment = b.u32(optional + 32);
    h.file_alignment = b.u32(optional + 36);
    h.size_of_image = b.u32(optional + 56);
    h.size_of_headers = b.u32(optional + 60);
    h.subsystem = b.u16(optional + 68);
    uint32_t count = b.u32(optional + count_at);
    uint32_t room = (uint32_t)(optional_size - fixed) / 8;
    h.directory_count = count < room ? count : room;
    if (h.directory_count > 16)
        h.directory_count = 16;
    h.directories_at = optional + fixed;

    h.sections_at = optional + optional_size;
    if (!b.has(h.sections_at, (size_t)h.section_count * section_header_size)) {
        *why = "truncated section table";
        return false;
    }
    return true;
}

namespace {

constexpr uint32_t rt_string = 6;
constexpr uint32_t subdirectory_bit = 0x80000000;

/* The resource section as a range of its own: offsets in it are relative to its start. */
struct resources {
    bytes all;
    bool entry_count(size_t dir, size_t &first, size_t &count) const
    {
        if (!all.has(dir, 16))
            return false;
        first = dir + 16;
        count = (size_t)all.u16(dir + 12) + all.u16(dir + 14); /* named, then by id */
        return all.has(first, count * 8);
    }
    /* The entry of a directory whose id is id (any id: ~0u), as the offset it points at. */
    bool find(size_t dir, uint32_t id, bool want_directory, uint32_t &target) const
    {
        size_t first, count;
        if (!entry_count(dir, first, count))
            return false;
        for (size_t i = 0; i < count; i++) {
            uint32_t name = all.u32(first + 8 * i), to = all.u32(first + 8 * i + 4);
            if ((id != ~0u && name != id) || ((to & subdirectory_bit) != 0) != want_directory)
                continue;
            target = to & ~subdirectory_bit;
            return true;
        }
        return false;
    }
};

} // namespace

bool find_string(const bytes &image, const headers &h, unsigned id, size_t *text_at, size_t *length)
{
    uint32_t rva = h.directory_rva(image, directory_resource), size = h.directory_size(image, directory_resource);
    if (!rva || !size || !image.has(rva, size))
        return false;
    resources r{{image.data + rva, size}};
    uint32_t names, languages, data;
    id &= 0xffff;
    if (!r.find(0, rt_string, true, names) || !r.find(names, (id >> 4) + 1, true, languages))
        return false;
    if (!r.find(languages, 1033, false, data) && !r.find(languages, ~0u, false, data))
        return false;
    if (!r.all.has(data, 16))
        return false;
    /* The data entry's offset is an RVA: the block of 16 counted strings. */
    bytes block{nullptr, 0};
    uint32_t block_rva = r.all.u32(data), block_size = r.all.u32(data + 4);
    if (!image.has(block_rva, block_size))
        return false;
    block = {image.data + block_rva, block_size};
    size_t at = 0;
    for (unsigned k = 0; k < (id & 15); k++) {
        if (!block.has(at, 2))
            return false;
        at += 2 + 2 * (size_t)block.u16(at);
    }
    if (!block.has(at, 2))
        return false;
    size_t n = block.u16(at);
    if (!n || !block.has(at + 2, 2 * n))
        return false;
    *text_at = block_rva + at + 2;
    *length = n;
    return true;
}

} // namespace kivo::pe
