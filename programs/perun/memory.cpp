/* The image's memory. One reservation of its whole size, read-write and
 * anonymous: zero pages that cost nothing until they are touched, which is
 * all a section's part past its file data needs (a large .bss). Over it, each
 * part of the image that the file holds at an offset of whole pages, as the
 * image has it in memory, is mapped from the file, copy-on-write, with its
 * final protection; what the file holds elsewhere (a file alignment of 512
 * puts the sections between pages) is copied. Then one mprotect for each run
 * of pages whose protection is not yet the one it keeps. */
#include "memory.h"

#include <errno.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

namespace perun {

namespace {

constexpr uint32_t page = 4096;
constexpr uint32_t granularity = 0x10000; /* where Windows places an image */
constexpr int read_write = PROT_READ | PROT_WRITE;

uint32_t pages_of(uint32_t n) { return (n + page - 1) / page * page; }

int protection_of(uint32_t characteristics)
{
    return (characteristics & 0x20000000 ? PROT_EXEC : 0) | (characteristics & 0x40000000 ? PROT_READ : 0) |
           (characteristics & 0x80000000 ? PROT_WRITE : 0);
}

/* A part of the image: the headers, or a section. */
struct part {
    uint32_t rva, mapped_size, file_offset, file_size;
    int prot;
    bool written; /* by the runner, before it protects */
};

/* Whether the file's bytes from offset to the end of its page are zeros (or
 * past its end): then the page can be mapped as it is. */
bool rest_of_page_is_zero(const image_file &file, size_t offset)
{
    static const unsigned char zeros[page] = {};
    size_t end = (offset + page - 1) / page * page;
    if (end > file.size)
        end = file.size;
    return end <= offset || !memcmp(file.data + offset, zeros, end - offset);
}

/* n bytes of the file from offset to at: read by the kernel from the page
 * cache where the file is open (nothing of it faulted in here), from its
 * mapping for what a read does not give (a file cut short faults there, and
 * is refused as the mapping's fault says). */
void copy_from_file(const image_file &file, size_t offset, unsigned char *at, size_t n)
{
    while (file.fd >= 0 && n) {
        ssize_t got = pread(file.fd, at, n, (off_t)offset);
        if (got <= 0)
            break;
        offset += (size_t)got;
        at += got;
        n -= (size_t)got;
    }
    if (n)
        memcpy(at, file.data + offset, n);
}

/* The image's memory: at its base, or for an image that can move, wherever
 * there is room, at a multiple of 64 KiB. */
unsigned char *reserve(const image_plan &plan, uint32_t size, bool &moved, void (*refuse)(const std::string &))
{
    void *want = reinterpret_cast<void *>((uintptr_t)plan.image_base);
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS;
    void *got = mmap(want, size, read_write, flags | MAP_FIXED_NOREPLACE, -1, 0);
    moved = got != want;
    if (!moved)
        return static_cast<unsigned char *>(got);
    if (got != MAP_FAILED)
        munmap(got, size); /* an old kernel took the address as a hint */
    if (!plan.relocatable)
        refuse("its base address is taken and it has no base relocations");
    size_t room = (size_t)size + granularity - page;
    got = mmap(nullptr, room, read_write, flags, -1, 0);
    if (got == MAP_FAILED)
        refuse("no memory for it");
    uintptr_t start = reinterpret_cast<uintptr_t>(got), base = (start + granularity - 1) / granularity * granularity;
    if (base > start)
        munmap(got, base - start);
    if (start + room > base + size)
        munmap(reinterpret_cast<void *>(base + size), start + room - (base + size));
    return reinterpret_cast<unsigned char *>(base);
}

/* An image whose sections are aligned below a page (its file laid out as its
 * memory): copied whole, each page given what all the sections on it need. */
void map_small_aligned(const image_plan &plan, const image_file &file, mapped_image &image, uint32_t size)
{
    memcpy(image.base, file.data, plan.size_of_headers);
    for (const section &s : plan.sections)
        memcpy(image.base + s.rva, file.data + s.file_offset, s.file_size);
    std::vector<int> prot(size / page, PROT_NONE);
    for (uint32_t p = 0; p < pages_of(plan.size_of_headers) / page; p++)
        prot[p] = PROT_READ;
    for (const section &s : plan.sections)
        for (uint32_t p = s.rva / page; s.mapped_size && p <= (s.rva + s.mapped_size - 1) / page; p++)
            prot[p] |= protection_of(s.characteristics);
    for (size_t p = 0; p < prot.size();) {
        size_t q = p;
        while (q < prot.size() && prot[q] == prot[p])
            q++;
        if (prot[p] != read_write)
            image.pending.push_back({(uint32_t)(p * page), (uint32_t)((q - p) * page), prot[p]});
        p = q;
    }
}

/* Where the runner writes, from rva to rva + size: a DLL's import addresses,
 * the TLS index. */
void mark_written(std::vector<part> &parts, uint32_t rva, uint32_t size)
{
    for (part &p : parts)
        if (rva < p.rva + pages_of(p.mapped_size) && p.rva < rva + size)
            p.written = true;
}

/* A run of pages that must change protection, joined to the one before it
 * where they meet and end alike. */
void add_pending(mapped_image &image, uint32_t rva, uint32_t size, int prot)
{
    if (!size)
        return;
    if (!image.pending.empty()) {
        pending_protection &last = image.pending.back();
        if (last.rva + last.size == rva && last.prot == prot) {
            last.size += size;
            return;
        }
    }
    image.pending.push_back({rva, size, prot});
}

} // namespace

mapped_image map_image(const image_plan &plan, const image_file &file, void (*refuse)(const std::string &why))
{
    mapped_image image;
    const uint32_t size = pages_of(plan.size_of_image);
    image.base = reserve(plan, size, image.moved, refuse);
    if (plan.section_alignment < page) {
        map_small_aligned(plan, file, image, size);
        return image;
    }

    std::vector<part> parts;
    parts.reserve(plan.sections.size() + 1);
    parts.push_back({0, plan.size_of_headers, 0, plan.size_of_headers, PROT_READ, image.moved});
    for (const section &s : plan.sections)
        parts.push_back({s.rva, s.mapped_size, s.file_offset, s.file_size, protection_of(s.characteristics), image.moved});
    for (const imported_dll &dll : plan.imports)
        if (dll.count) /* one address after the other */
            mark_written(parts, plan.functions[dll.first].slot_rva, 4 * (uint32_t)dll.count);
    if (plan.tls.present)
        mark_written(parts, plan.tls.index_rva, 4);

    uint32_t end_of_last = 0;
    for (const part &p : parts) {
        /* what lies between the parts is no one's: not to be touched */
        if (p.rva > end_of_last)
            add_pending(image, end_of_last, p.rva - end_of_last, PROT_NONE);
        const int first = p.written ? p.prot | PROT_WRITE : p.prot;
        uint32_t mapped = 0; /* bytes of whole pages mapped from the file */
        if (file.fd >= 0 && p.file_size && p.file_offset % page == 0) {
            mapped = p.file_size / page * page;
            if (p.file_size % page && rest_of_page_is_zero(file, (size_t)p.file_offset + p.file_size))
                mapped += page;
            if (mapped && mmap(image.base + p.rva, mapped, first, MAP_PRIVATE | MAP_FIXED, file.fd, p.file_offset) ==
                              MAP_FAILED) {
                /* the reservation may be gone there: made again, and filled */
                if (mmap(image.base + p.rva, mapped, read_write, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
                    MAP_FAILED)
                    refuse(std::string("cannot map its sections: ") + strerror(errno));
                mapped = 0;
            }
        }
        if (p.file_size > mapped)
            copy_from_file(file, p.file_offset + mapped, image.base + p.rva + mapped, p.file_size - mapped);
        const uint32_t span = pages_of(p.mapped_size);
        if (mapped && first != p.prot)
            add_pending(image, p.rva, mapped, p.prot);
        if (span > mapped && p.prot != read_write)
            add_pending(image, p.rva + mapped, span - mapped, p.prot);
        end_of_last = p.rva + span;
    }
    if (size > end_of_last)
        add_pending(image, end_of_last, size - end_of_last, PROT_NONE);
    return image;
}

bool protect_image(const mapped_image &image, std::string &error)
{
    for (const pending_protection &p : image.pending)
        if (mprotect(image.base + p.rva, p.size, p.prot)) {
            error = std::string("cannot protect its pages: ") + strerror(errno);
            return false;
        }
    return true;
}

} // namespace perun
