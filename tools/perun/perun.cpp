/* perun: runs a 32-bit Windows console program (PE32 for x86) on the layer.
 *
 *   perun [--command-line TEXT] [--] IMAGE [ARGUMENT ...]
 *
 * The image's command line is TEXT exactly (what CreateProcessW was given,
 * when the layer starts an image), or else the image's DOS name and the
 * arguments joined by the Windows quoting rules, so that the runtime's split
 * gives the arguments back.
 *
 * The runner is a program of the layer: the layer's Unix entry
 * (winapi/ucrtbase/main.cpp) prepares the process as for any of them and
 * calls wmainCRTStartup below, which makes the image a process in the order
 * of its steps:
 *   1. read the file and the image's plan (image.cpp), refusing anything
 *      malformed before any of it is used;
 *   2. reserve the image's memory at its preferred base, or elsewhere when
 *      that is taken, and copy the headers and the sections into it;
 *   3. apply the base relocations when the image is not at its preferred base;
 *   4. bind every import to the layer's function of that DLL and name
 *      (imports.cpp), refusing the image at the first one the layer lacks;
 *   5. give every page the protection of its section;
 *   6. make the process's environment block hold the image base and the
 *      process parameters (path and command line), and point %fs at the
 *      thread's block, where the image finds it (fs:[0x18]);
 *   7. call the image's entry point: its runtime start-up splits the command
 *      line, and ExitProcess ends the process with the program's exit code.
 * A refused image: "perun: IMAGE: reason" on standard error and exit code 126
 * (127 when the file cannot be opened, 2 for a wrong command line). */
#include <asm/ldt.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <windows.h>
#include <winternl.h>

#include "image.h"
#include "imports.h"
#include "internal/dospath.h"
#include "base/module.h"
#include "base/text.h"

extern "C" int __cdecl _configure_wide_argv(int mode);

namespace {

constexpr int exit_refused = 126, exit_unreadable = 127, exit_usage = 2;
constexpr size_t max_file_size = 512u << 20;
constexpr uint32_t page = 4096;

std::string image_name; /* as given, for messages */

[[noreturn]] void refuse(const std::string &why, int code = exit_refused)
{
    fprintf(stderr, "perun: %s: %s\n", image_name.c_str(), why.c_str());
    ExitProcess(code);
}

/* 1. The file's bytes. */
std::vector<unsigned char> read_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st))
        refuse(strerror(errno), exit_unreadable);
    if (!S_ISREG(st.st_mode) || (size_t)st.st_size > max_file_size)
        refuse(S_ISREG(st.st_mode) ? "it is too large" : "it is no regular file");
    std::vector<unsigned char> data((size_t)st.st_size);
    for (size_t done = 0; done < data.size();) {
        ssize_t n = read(fd, data.data() + done, data.size() - done);
        if (n <= 0)
            refuse(n ? strerror(errno) : "it shrank while read", exit_unreadable);
        done += (size_t)n;
    }
    close(fd);
    return data;
}

/* 2. The image's memory, read-write while it is filled. */
unsigned char *map_image(const perun::image_plan &plan, const std::vector<unsigned char> &file)
{
    size_t size = (plan.size_of_image + page - 1) / page * page;
    void *want = reinterpret_cast<void *>((uintptr_t)plan.image_base);
    void *got = mmap(want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got != want) {
        if (got != MAP_FAILED)
            munmap(got, size); /* an old kernel took the address as a hint */
        if (!plan.relocatable)
            refuse("its base address is taken and it has no base relocations");
        got = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (got == MAP_FAILED)
            refuse("no memory for it");
    }
    unsigned char *base = static_cast<unsigned char *>(got);
    memcpy(base, file.data(), plan.size_of_headers);
    for (const perun::section &s : plan.sections)
        memcpy(base + s.rva, file.data() + s.file_offset, s.file_size);
    return base;
}

/* 3. Every absolute address moves by as much as the image did. */
void relocate(unsigned char *base, const perun::image_plan &plan)
{
    uint32_t delta = (uint32_t)(uintptr_t)base - plan.image_base;
    if (!delta)
        return;
    for (uint32_t rva : plan.relocations) {
        uint32_t value;
        memcpy(&value, base + rva, 4);
        value += delta;
        memcpy(base + rva, &value, 4);
    }
}

/* 4. The import address table filled from the layer's tables. */
void bind_imports(unsigned char *base, const perun::image_plan &plan)
{
    for (const perun::imported_dll &dll : plan.imports) {
        const void *exports = perun::find_dll(dll.name);
        if (!exports)
            refuse("it imports from " + dll.name + ", which the layer lacks");
        for (const perun::imported_function &fn : dll.functions) {
            if (fn.name.empty())
                refuse("it imports " + dll.name + "!#" + std::to_string(fn.ordinal) +
                       " by ordinal, which the layer lacks");
            FARPROC address = perun::find_export(exports, fn.name);
            if (!address)
                refuse("it imports " + dll.name + "!" + fn.name + ", which the layer lacks");
            uint32_t slot = (uint32_t)reinterpret_cast<uintptr_t>(address);
            memcpy(base + fn.slot_rva, &slot, 4);
        }
    }
}

/* 5. A page shared by two sections gets what both need. */
void protect(unsigned char *base, const perun::image_plan &plan)
{
    size_t pages = (plan.size_of_image + page - 1) / page;
    std::vector<int> prot(pages, PROT_NONE);
    for (size_t p = 0; p < (plan.size_of_headers + page - 1) / page; p++)
        prot[p] = PROT_READ;
    for (const perun::section &s : plan.sections) {
        int want = (s.characteristics & 0x20000000 ? PROT_EXEC : 0) | (s.characteristics & 0x40000000 ? PROT_READ : 0) |
                   (s.characteristics & 0x80000000 ? PROT_WRITE : 0);
        for (size_t p = s.rva / page; s.mapped_size && p <= (s.rva + s.mapped_size - 1) / page; p++)
            prot[p] |= want;
    }
    for (size_t p = 0; p < pages;) {
        size_t q = p;
        while (q < pages && prot[q] == prot[p])
            q++;
        if (mprotect(base + p * page, (q - p) * page, prot[p]))
            refuse(std::string("cannot protect its pages: ") + strerror(errno));
        p = q;
    }
}

/* 6. %fs: a descriptor in this thread's TLS slots of the GDT, based at the thread's block. */
void point_fs_at(PTEB teb)
{
    struct user_desc d = {};
    d.entry_number = (unsigned)-1; /* any free slot */
    d.base_addr = (unsigned)reinterpret_cast<uintptr_t>(teb);
    d.limit = page - 1;
    d.seg_32bit = 1;
    d.useable = 1;
    if (syscall(SYS_set_thread_area, &d))
        refuse(std::string("cannot give it a thread block: ") + strerror(errno));
    unsigned short selector = (unsigned short)(d.entry_number << 3 | 3); /* GDT, ring 3 */
    asm volatile("movw %0, %%fs" : : "r"(selector));
}

/* An argument as the runtime's split reads it back: quoted when it holds a
 * blank or a quote or is empty; backslashes doubled before a quote. */
void append_quoted(std::u16string &line, const std::u16string &arg)
{
    if (!arg.empty() && arg.find_first_of(u" \t\"") == std::u16string::npos) {
        line += arg;
        return;
    }
    line += u'"';
    size_t backslashes = 0;
    for (char16_t c : arg) {
        if (c == u'\\') {
            backslashes++;
            continue;
        }
        line.append(c == u'"' ? 2 * backslashes + 1 : backslashes, u'\\');
        backslashes = 0;
        line += c;
    }
    line.append(2 * backslashes, u'\\');
    line += u'"';
}

[[noreturn]] void usage()
{
    fputs("usage: perun [--command-line TEXT] [--] IMAGE [ARGUMENT ...]\n", stderr);
    ExitProcess(exit_usage);
}

std::u16string image_path, command_line; /* the process parameters point into them */

} // namespace

/* The runner's own entry, called by the layer's Unix entry with the runner's
 * arguments in the runtime; it never returns. */
extern "C" int __cdecl wmainCRTStartup(void)
{
    if (_configure_wide_argv(1))
        ExitProcess(255);
    int argc = *__p___argc();
    char16_t **argv = *__p___wargv();
    int i = 1;
    bool exact = argc > 2 && std::u16string_view(argv[1]) == u"--command-line";
    if (exact) {
        command_line = argv[2];
        i = 3;
    }
    if (i < argc && std::u16string_view(argv[i]) == u"--")
        i++;
    if (i >= argc)
        usage();
    image_name = kivo::utf16_to_utf8(argv[i]);

    std::vector<unsigned char> file = read_file(image_name);
    perun::image_plan plan;
    std::string why;
    if (!perun::read_image(file.data(), file.size(), plan, why))
        refuse(why);

    char *real = realpath(image_name.c_str(), nullptr);
    image_path = kivo::unix_to_dos(real ? real : image_name);
    free(real);
    if (!exact) {
        append_quoted(command_line, image_path);
        for (int k = i + 1; k < argc; k++) {
            command_line += u' ';
            append_quoted(command_line, argv[k]);
        }
    }

    unsigned char *base = map_image(plan, file);
    relocate(base, plan);
    bind_imports(base, plan);
    protect(base, plan);
    std::vector<unsigned char>().swap(file);

    kivo::set_program_image(reinterpret_cast<HMODULE>(base), image_path.c_str(), command_line.c_str());
    point_fs_at(NtCurrentTeb());

    int (*entry)(void) = reinterpret_cast<int (*)(void)>(base + plan.entry_rva);
    ExitProcess((UINT)entry());
}
