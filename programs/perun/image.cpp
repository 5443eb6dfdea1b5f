/* Reading an image's plan from its file: headers, sections, imports and
 * static TLS, each checked against the file and the image before use; and the
 * base relocations, read only where the image must move. */
#include "image.h"

#include <stdio.h>
#include <string.h>

#include "internal/pe_image.h"

namespace perun {

using kivo::pe::bytes;

namespace {

/* The base relocations x86 defines: padding, and the halves and the whole of
 * a 32-bit address (the high half adjusted for a low one read as signed, the
 * low one in the entry after it). */
constexpr uint16_t relocation_absolute = 0;
constexpr uint16_t relocation_high = 1;
constexpr uint16_t relocation_low = 2;
constexpr uint16_t relocation_highlow = 3;
constexpr uint16_t relocation_highadj = 4;
constexpr uint16_t file_relocs_stripped = 0x0001;
constexpr unsigned directory_import_address = 12;
constexpr uint32_t ordinal_flag = 0x80000000;
constexpr size_t max_name = 256; /* longer than any the layer has: scanned on only to name it */
constexpr uint32_t page_size = 4096;

/* A little-endian 32-bit value, in one load. */
uint32_t le32(const unsigned char *at)
{
    uint32_t v;
    memcpy(&v, at, 4);
    return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? v : __builtin_bswap32(v);
}

bool fail(std::string &error, std::string message)
{
    error = std::move(message);
    return false;
}

struct reader {
    bytes file;
    const image_plan &plan;
    mutable const section *last = nullptr; /* where the last address was: the next is mostly there too */

    /* The file offset of rva and the bytes of file data from there to the end
     * of its section (or of the headers); false when it is in none. */
    bool locate(uint32_t rva, size_t &offset, size_t &room) const
    {
        if (rva < plan.size_of_headers) {
            offset = rva;
            room = plan.size_of_headers - rva;
            return true;
        }
        auto in = [rva](const section &s) { return rva >= s.rva && rva - s.rva < s.file_size; };
        if (!last || !in(*last)) {
            last = nullptr;
            for (const section &s : plan.sections)
                if (in(s)) {
                    last = &s;
                    break;
                }
            if (!last)
                return false;
        }
        offset = last->file_offset + (rva - last->rva);
        room = last->file_size - (rva - last->rva);
        return true;
    }
    /* The file offset of n bytes at rva, all in one section's data. */
    bool offset_of(uint32_t rva, size_t n, size_t &offset) const
    {
        size_t room;
        return locate(rva, offset, room) && n <= room;
    }
    bool u32(uint32_t rva, uint32_t &value) const
    {
        size_t at;
        if (!offset_of(rva, 4, at))
            return false;
        value = file.u32(at);
        return true;
    }
    /* A NUL-terminated name of 1 to longest bytes at rva, within one section's
     * data: name_found, or where it fails. */
    enum name_result { name_found, name_outside, name_too_long };
    name_result name(uint32_t rva, std::string_view &out, size_t longest) const
    {
        size_t at, room;
        if (!locate(rva, at, room))
            return name_outside;
        const unsigned char *start = file.data + at;
        const void *end = memchr(start, 0, room < longest + 1 ? room : longest + 1);
        if (!end)
            return room > longest ? name_too_long : name_outside;
        if (end == start)
            return name_outside;
        out = std::string_view(reinterpret_cast<const char *>(start), static_cast<const unsigned char *>(end) - start);
        return name_found;
    }
    /* The RVA of an address of the image at its preferred base. */
    bool rva_of(uint32_t address, uint32_t &rva) const
    {
        rva = address - plan.image_base;
        return address >= plan.image_base && rva < plan.size_of_image;
    }
    /* A 32-bit value of the image as mapped: from the file, or zero where the
     * image holds no file data; false outside the image. */
    bool image_u32(uint32_t rva, uint32_t &value) const
    {
        if (plan.size_of_image < 4 || rva > plan.size_of_image - 4)
            return false;
        if (!u32(rva, value))
            value = 0;
        return true;
    }
    bool in_code(uint32_t rva) const
    {
        for (const section &s : plan.sections)
            if (rva >= s.rva && rva - s.rva < s.mapped_size && (s.characteristics & 0x20000000)) /* IMAGE_SCN_MEM_EXECUTE */
                return true;
        return false;
    }
};

bool power_of_two(uint32_t n) { return n && !(n & (n - 1)); }

std::string hex(uint32_t n)
{
    char text[16];
    snprintf(text, sizeof(text), "%#x", n);
    return text;
}

/* The alignments, and the headers' size as they make it. */
bool read_alignment(const kivo::pe::headers &h, image_plan &plan, std::string &error)
{
    if (!power_of_two(h.section_alignment) || !power_of_two(h.file_alignment))
        return fail(error, "its section alignment " + hex(h.section_alignment) + " or file alignment " +
                               hex(h.file_alignment) + " is no power of two");
    if (h.file_alignment > h.section_alignment)
        return fail(error, "its file alignment " + hex(h.file_alignment) + " is larger than its section alignment " +
                               hex(h.section_alignment));
    if (h.section_alignment < page_size && h.file_alignment != h.section_alignment)
        return fail(error, "its section alignment " + hex(h.section_alignment) +
                               " is smaller than a page, and its file alignment differs from it");
    if (plan.size_of_image % h.section_alignment)
        return fail(error, "its size " + hex(plan.size_of_image) + " is not a multiple of its section alignment " +
                               hex(h.section_alignment));
    if (plan.size_of_headers % h.file_alignment)
        return fail(error, "the size of its headers " + hex(plan.size_of_headers) +
                               " is not a multiple of its file alignment " + hex(h.file_alignment));
    return true;
}

/* Sections in ascending order, each at a multiple of the section alignment
 * and right after the one before it, with their data at multiples of the file
 * alignment. */
bool read_sections(const bytes &file, const kivo::pe::headers &h, image_plan &plan, std::string &error)
{
    if (h.section_count == 0 || h.section_count > max_sections)
        return fail(error, "it has " + std::to_string(h.section_count) + " sections");
    plan.sections.reserve(h.section_count);
    const uint32_t align = h.section_alignment;
    uint64_t end_of_last = plan.size_of_headers;
    for (size_t i = 0; i < h.section_count; i++) {
        size_t at = h.sections_at + i * kivo::pe::section_header_size;
        section s;
        uint32_t virtual_size = file.u32(at + 8), raw_size = file.u32(at + 16);
        s.rva = file.u32(at + 12);
        s.file_offset = file.u32(at + 20);
        s.characteristics = file.u32(at + 36);
        s.mapped_size = virtual_size ? virtual_size : raw_size;
        s.file_size = raw_size < s.mapped_size ? raw_size : s.mapped_size;
        auto which = [i] { return "section " + std::to_string(i + 1); }; /* made only to be said */
        if (s.rva % align)
            return fail(error, which() + " lies at " + hex(s.rva) + ", not a multiple of the section alignment " +
                                   hex(align));
        if (s.rva < end_of_last)
            return fail(error, which() + " overlaps what precedes it");
        if (i && s.rva != (end_of_last + align - 1) / align * align)
            return fail(error, which() + " does not follow the one before it (a gap up to " + hex(s.rva) + ")");
        if (raw_size && (s.file_offset % h.file_alignment || raw_size % h.file_alignment))
            return fail(error, which() + "'s data in the file is not aligned to the file alignment " +
                                   hex(h.file_alignment));
        if (s.mapped_size > plan.size_of_image || s.rva > plan.size_of_image - s.mapped_size)
            return fail(error, which() + " lies past the end of the image");
        if (s.file_size && !file.has(s.file_offset, s.file_size))
            return fail(error, which() + " lies past the end of the file");
        end_of_last = (uint64_t)s.rva + s.mapped_size;
        plan.sections.push_back(s);
    }
    return true;
}

/* The base relocations' directory: where the image must move, relocate reads it. */
void read_relocation_directory(const reader &r, const kivo::pe::headers &h, image_plan &plan)
{
    plan.relocations_rva = h.directory_rva(r.file, kivo::pe::directory_base_relocation);
    plan.relocations_size = h.directory_size(r.file, kivo::pe::directory_base_relocation);
    plan.relocatable = plan.relocations_size && !(h.characteristics & file_relocs_stripped);
}

} // namespace

std::string printable(std::string_view name)
{
    constexpr size_t shown = 48;
    std::string out;
    for (size_t i = 0; i < name.size() && i < shown; i++) {
        unsigned char c = (unsigned char)name[i];
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out += (char)c;
        } else {
            char escape[8];
            snprintf(escape, sizeof(escape), "\\x%02x", c);
            out += escape;
        }
    }
    if (name.size() > shown)
        out += "... (a name of " + std::to_string(name.size()) + " bytes)";
    return out;
}

namespace {

/* The import directory: its descriptors, 20 bytes each, up to one of zeros,
 * wherever its size says it ends (linkers give it as they like), but for a
 * size of 0, which says the image has none. */
bool read_imports(const reader &r, const kivo::pe::headers &h, image_plan &plan, std::string &error)
{
    uint32_t rva = h.directory_rva(r.file, kivo::pe::directory_import);
    if (!rva)
        return true;
    size_t long_names = 0;
    const bool sized = h.directory_size(r.file, kivo::pe::directory_import) != 0;
    /* the import address table's directory says how many there are, if it is right */
    uint32_t slots_size = h.directory_size(r.file, directory_import_address);
    if (slots_size / 4 <= max_imports)
        plan.functions.reserve(slots_size / 4);
    plan.imports.reserve(8); /* a program's DLLs are few */
    for (uint32_t d = rva;; d += 20) {
        size_t at;
        if (d < rva || !r.offset_of(d, 20, at)) {
            if (!sized && d == rva)
                return true; /* no directory: its address means nothing */
            return fail(error, "its import directory lies outside its sections");
        }
        uint32_t lookup = r.file.u32(at), name = r.file.u32(at + 12), slots = r.file.u32(at + 16);
        if (!lookup && !name && !slots)
            return true;
        imported_dll &dll = plan.imports.emplace_back();
        dll.first = plan.functions.size();
        switch (r.name(name, dll.name, max_import_name)) {
        case reader::name_found:
            break;
        case reader::name_too_long:
            return fail(error, "the name of an imported DLL is longer than " + std::to_string(max_import_name) + " bytes");
        default:
            return fail(error, "the name of an imported DLL lies outside its sections");
        }
        if (!sized)
            return fail(error, "its import directory has a size of 0, yet it imports from " + printable(dll.name) +
                                   ": nothing would bind those imports");
        if (!lookup)
            lookup = slots; /* no separate lookup table: the address table holds the names */
        const unsigned char *thunks = nullptr; /* the lookup table's next entry in the file */
        size_t room = 0;                       /* and what its section holds on */
        /* the last import address the image has room for (none where it is smaller than one) */
        const uint32_t last_slot = plan.size_of_image < 4 ? 0 : plan.size_of_image - 4;
        const bool slots_fit = plan.size_of_image >= 4;
        for (uint32_t k = 0;; k++) {
            uint32_t at_rva = lookup + 4 * k, slot = slots + 4 * k;
            if (room < 4) {
                size_t at;
                if (at_rva < lookup || !r.locate(at_rva, at, room) || room < 4)
                    return fail(error, "the imports from " + printable(dll.name) + " lie outside its sections");
                thunks = r.file.data + at;
            }
            const uint32_t thunk = le32(thunks);
            thunks += 4;
            room -= 4;
            if (!thunk)
                break;
            if (plan.functions.size() == max_imports)
                return fail(error, "it imports too many functions");
            if (slot < slots || !slots_fit || slot > last_slot)
                return fail(error, "an import address of " + printable(dll.name) + " lies outside the image");
            imported_function fn;
            fn.slot_rva = slot;
            if (thunk & ordinal_flag) {
                fn.ordinal = (uint16_t)thunk;
            } else {
                switch (r.name(thunk + 2, fn.name, max_import_name)) {
                case reader::name_found:
                    break;
                case reader::name_too_long:
                    return fail(error, "the name of an import from " + printable(dll.name) + " is longer than " +
                                           std::to_string(max_import_name) + " bytes");
                default:
                    return fail(error,
                                "the name of an import from " + printable(dll.name) + " lies outside its sections");
                }
                /* a long name is read to its end to be named, but not without bound */
                if (fn.name.size() > max_name && (long_names += fn.name.size()) > max_long_names)
                    return fail(error, "the names of its imports are too long (over " +
                                           std::to_string(max_long_names >> 20) + " MiB in all)");
            }
            plan.functions.push_back(fn);
            dll.count++;
        }
    }
}

/* The TLS directory: six 32-bit fields, the first four addresses at the
 * preferred base (start and end of the template, the index, the callbacks). */
bool read_tls(const reader &r, const kivo::pe::headers &h, image_plan &plan, std::string &error)
{
    if (!h.directory_size(r.file, kivo::pe::directory_tls))
        return true;
    size_t at;
    if (!r.offset_of(h.directory_rva(r.file, kivo::pe::directory_tls), 24, at))
        return fail(error, "its TLS directory lies outside its sections");
    uint32_t start = r.file.u32(at), end = r.file.u32(at + 4), index = r.file.u32(at + 8),
             callbacks = r.file.u32(at + 12), zero_fill = r.file.u32(at + 16), characteristics = r.file.u32(at + 20);
    tls_plan &tls = plan.tls;
    tls.present = true;
    if (start != end) {
        uint32_t last;
        if (end < start || !r.rva_of(start, tls.template_rva) || !r.rva_of(end - 1, last))
            return fail(error, "its TLS template lies outside the image");
        tls.template_size = end - start;
    }
    if (zero_fill > max_image_size - tls.template_size)
        return fail(error, "its TLS block is too large");
    tls.zero_fill = zero_fill;
    unsigned align = characteristics >> 20 & 0xf; /* as a section's: 1 byte to 8 KiB */
    tls.alignment = align && align < 15 ? 1u << (align - 1) : 0;
    uint32_t last;
    if (!r.rva_of(index, tls.index_rva) || !r.rva_of(index + 3, last) || last < tls.index_rva)
        return fail(error, "its TLS index lies outside the image");
    if (!callbacks)
        return true;
    uint32_t list;
    if (!r.rva_of(callbacks, list))
        return fail(error, "its TLS callbacks lie outside the image");
    for (uint32_t k = 0;; k++) {
        uint32_t address, rva;
        if (list + 4 * k < list || !r.image_u32(list + 4 * k, address))
            return fail(error, "its TLS callbacks lie outside the image");
        if (!address)
            return true;
        if (k == max_tls_callbacks)
            return fail(error, "it has too many TLS callbacks");
        if (!r.rva_of(address, rva) || !r.in_code(rva))
            return fail(error, "TLS callback " + std::to_string(k + 1) + " is not in a code section");
        tls.callbacks.push_back(rva);
    }
}

} // namespace

bool read_image(const unsigned char *data, size_t size, image_plan &plan, std::string &error)
{
    plan = image_plan();
    bytes file{data, size};
    kivo::pe::headers h;
    const char *why;
    if (!kivo::pe::read_headers(file, h, &why))
        return fail(error, std::string("it is no PE image (") + why + ")");
    if (h.machine != kivo::pe::machine_i386)
        return fail(error, "it is for another machine than x86 (" + std::to_string(h.machine) + ")");
    if (h.magic != kivo::pe::magic_pe32)
        return fail(error, "it is no PE32 image");
    if (h.characteristics & kivo::pe::file_dll)
        return fail(error, "it is a DLL, not a program");
    if (!(h.characteristics & kivo::pe::file_executable_image))
        return fail(error, "it is not marked executable");
    if (h.subsystem != kivo::pe::subsystem_cui)
        return fail(error, h.subsystem == kivo::pe::subsystem_gui ? "it is a GUI program, not a console one"
                                                                   : "its subsystem is not the console");
    plan.image_base = (uint32_t)h.image_base;
    plan.size_of_image = h.size_of_image;
    plan.size_of_headers = h.size_of_headers;
    plan.entry_rva = h.entry_rva;
    plan.section_alignment = h.section_alignment;
    if (!plan.size_of_image)
        return fail(error, "its SizeOfImage is 0");
    if (plan.size_of_image > max_image_size)
        return fail(error, "its SizeOfImage " + hex(plan.size_of_image) + " is larger than the " +
                               std::to_string(max_image_size >> 20) + " MiB (" + hex(max_image_size) +
                               ") the runner maps");
    if (plan.image_base % 0x10000)
        return fail(error, "its ImageBase " + hex(plan.image_base) + " is not a multiple of 64 KiB");
    if ((uint64_t)plan.image_base + plan.size_of_image > 0x100000000ull)
        return fail(error, "its ImageBase " + hex(plan.image_base) + " and SizeOfImage " + hex(plan.size_of_image) +
                               " reach past 4 GiB");
    if (plan.size_of_headers > plan.size_of_image || !file.has(0, plan.size_of_headers) ||
        h.sections_at + (size_t)h.section_count * kivo::pe::section_header_size > plan.size_of_headers)
        return fail(error, "its headers lie past the end of the file");
    if (!read_alignment(h, plan, error) || !read_sections(file, h, plan, error))
        return false;
    reader r{file, plan};
    if (!r.in_code(plan.entry_rva))
        return fail(error, "its entry point is not in a code section");
    read_relocation_directory(r, h, plan);
    return read_imports(r, h, plan, error) && read_tls(r, h, plan, error);
}

bool relocate(const unsigned char *data, size_t size, const image_plan &plan, unsigned char *image, uint32_t delta,
              std::string &error)
{
    reader r{{data, size}, plan};
    size_t at;
    if (!r.offset_of(plan.relocations_rva, plan.relocations_size, at))
        return fail(error, "its base relocations lie outside its sections");
    bytes table{data + at, plan.relocations_size};
    const uint32_t image_size = plan.size_of_image;
    auto add16 = [image](uint32_t rva, uint16_t by) {
        uint16_t v;
        memcpy(&v, image + rva, 2);
        v = (uint16_t)(v + by);
        memcpy(image + rva, &v, 2);
    };
    for (size_t block = 0; block + 8 <= table.size;) {
        uint32_t page = table.u32(block), block_size = table.u32(block + 4);
        if (block_size < 8 || block_size % 2 || !table.has(block, block_size))
            return fail(error, "a block of its base relocations is malformed");
        for (size_t e = block + 8; e < block + block_size; e += 2) {
            uint16_t entry = table.u16(e);
            uint16_t type = entry >> 12;
            uint32_t target = page + (entry & 0xfff);
            if (type == relocation_absolute)
                continue;
            uint32_t width = type == relocation_highlow ? 4 : 2;
            if (type > relocation_highadj)
                return fail(error, "it must move, and its base relocations hold one of type " + std::to_string(type) +
                                       ", which x86 does not define");
            if (target < page || image_size < width || target > image_size - width)
                return fail(error, "a base relocation lies outside the image");
            if (type == relocation_highlow) {
                uint32_t v;
                memcpy(&v, image + target, 4);
                v += delta;
                memcpy(image + target, &v, 4);
            } else if (type == relocation_high) {
                add16(target, (uint16_t)(delta >> 16));
            } else if (type == relocation_low) {
                add16(target, (uint16_t)delta);
            } else {
                /* the address is the high half here and the low one, taken as
                 * signed, in the next entry; the high half is what changes */
                e += 2;
                if (e >= block + block_size)
                    return fail(error, "a base relocation of type 4 lacks the entry after it");
                uint16_t high;
                memcpy(&high, image + target, 2);
                uint32_t address = ((uint32_t)high << 16) + (uint32_t)(int32_t)(int16_t)table.u16(e) + delta;
                high = (uint16_t)((address + 0x8000) >> 16);
                memcpy(image + target, &high, 2);
            }
        }
        block += block_size;
    }
    return true;
}

} // namespace perun
