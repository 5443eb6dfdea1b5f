/* The PE runner's reading of an image, on any bytes: it refuses with a
 * message or returns a plan whose every address lies inside the image and
 * every copy inside the file; never a read outside the input (the
 * sanitizers watch). An image of a plan that is not too large is relocated
 * too, by a delta the input chooses: nothing written outside it. The same
 * bytes taken as a mapped image, the string table's lookup (LoadStringW's)
 * reads nothing outside them either.
 *
 * Input: the file's bytes. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "image.h"
#include "internal/pe_image.h"

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

void check_plan(const perun::image_plan &plan, size_t file_size)
{
    const uint64_t image = plan.size_of_image;
    check(image <= perun::max_image_size && plan.size_of_headers <= image && plan.size_of_headers <= file_size);
    for (const perun::section &s : plan.sections) {
        check((uint64_t)s.rva + s.mapped_size <= image && s.file_size <= s.mapped_size);
        check(!s.file_size || (uint64_t)s.file_offset + s.file_size <= file_size);
    }
    check(plan.functions.size() <= perun::max_imports);
    size_t next = 0;
    for (const perun::imported_dll &dll : plan.imports) {
        check(!dll.name.empty() && dll.first == next);
        next += dll.count;
        for (size_t k = dll.first; k < dll.first + dll.count; k++)
            check(plan.functions[k].slot_rva == plan.functions[dll.first].slot_rva + 4 * (k - dll.first));
    }
    check(next == plan.functions.size());
    for (const perun::imported_function &fn : plan.functions)
        check((uint64_t)fn.slot_rva + 4 <= image);
    check(plan.entry_rva < image);
    const perun::tls_plan &tls = plan.tls;
    check((uint64_t)tls.template_rva + tls.template_size <= image && (uint64_t)tls.index_rva + 4 <= image);
    check(tls.template_size + (uint64_t)tls.zero_fill <= perun::max_image_size);
    for (uint32_t rva : tls.callbacks)
        check(rva < image);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    perun::image_plan plan;
    std::string error;
    if (perun::read_image(data, size, plan, error)) {
        check_plan(plan, size);
        if (plan.relocatable && plan.size_of_image <= (1u << 20)) {
            std::vector<unsigned char> image(plan.size_of_image);
            uint32_t delta = size >= 4 ? (uint32_t)(data[size - 1] | data[size - 2] << 8) << 16 : 0x10000;
            std::string why;
            if (!perun::relocate(data, size, plan, image.data(), delta, why))
                check(!why.empty());
        }
    } else {
        check(!error.empty());
    }

    kivo::pe::bytes mapped{data, size};
    kivo::pe::headers h;
    const char *why;
    if (kivo::pe::read_headers(mapped, h, &why)) {
        size_t at, length;
        for (unsigned id : {0u, 5u, 101u, 0xffffu})
            if (kivo::pe::find_string(mapped, h, id, &at, &length))
                check(at + 2 * length <= size && length);
    }
    return 0;
}
