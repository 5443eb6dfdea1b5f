/* perun: runs a 32-bit Windows console program (PE32 for x86) on the layer.
 *
 *   perun [--command-line TEXT ...] [--] IMAGE [ARGUMENT ...]
 *
 * The image's command line is TEXT exactly (what CreateProcessW was given,
 * when the layer starts an image; a long line comes in pieces, each after a
 * --command-line of its own, and is their concatenation), or else the image's
 * DOS name and the arguments joined by the Windows quoting rules, so that the
 * runtime's split gives the arguments back.
 *
 * The runner is a program of the layer: the layer's Unix entry
 * (winapi/ucrtbase/main.cpp) prepares the process as for any of them and
 * calls wmainCRTStartup below, which makes the image a process in the order
 * of its steps:
 *   1. map the file and read the image's plan (image.cpp), refusing anything
 *      malformed or forbidden by the format before any of it is used;
 *   2. reserve the image's memory at its preferred base, or elsewhere when
 *      that is taken, and map the headers and the sections into it
 *      (memory.cpp: from the file, copy-on-write, where its layout lets them
 *      be, copied where not; zero pages on demand past their data; each with
 *      its final protection, but for the pages the runner writes in);
 *   3. apply the base relocations, read only now, when the image is not at its
 *      preferred base;
 *   4. bind every import to the layer's function of that DLL and name
 *      (imports.cpp), refusing the image, with every import the layer lacks
 *      named, when one is missing;
 *   5. write the image's TLS index, and give the pages written their
 *      section's protection;
 *   6. make the process's environment block hold the image base and the
 *      process parameters (path and command line), point %fs at the thread's
 *      block, where the image finds it (fs:[0x18]), and give the thread its
 *      static TLS block (a copy of the image's template, behind fs:[0x2c]);
 *   7. from here on say a fault as the exception Windows would raise, and end
 *      with its code (crash.cpp); call the TLS callbacks with
 *      DLL_PROCESS_ATTACH, then the image's entry point: its runtime start-up
 *      splits the command line, and ExitProcess (the runner's, exit_process
 *      below) calls the TLS callbacks with DLL_PROCESS_DETACH and ends the
 *      process with the program's exit code (the layer's ExitProcess: a code
 *      whose low 8 bits are 0 gives 255, internal/exit_status.h).
 * A refused image: "perun: IMAGE: reason" on standard error and exit code 126
 * (127 when the file cannot be read, 2 for a wrong command line). */
#include <asm/ldt.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <windows.h>
#include <winternl.h>

#include "crash.h"
#include "image.h"
#include "imports.h"
#include "memory.h"
#include "internal/dospath.h"
#include "base/module.h"
#include "base/text.h"

extern "C" int __cdecl _configure_wide_argv(int mode);

namespace {

constexpr int exit_refused = 126, exit_unreadable = 127, exit_usage = 2;
constexpr size_t max_file_size = 512u << 20;
constexpr uint32_t page = 4096;

std::string image_name; /* as given, for messages */
perun::image_plan plan;

[[noreturn]] void refuse(const std::string &why, int code = exit_refused)
{
    fprintf(stderr, "perun: %s: %s\n", image_name.c_str(), why.c_str());
    ExitProcess(code);
}

/* 1. The file's bytes, mapped as they are in the page cache (nothing copied
 * until the sections are), its descriptor kept until they are mapped. A file
 * cut short under us would fault on the pages it lost: until the mapping
 * goes, that fault is a refusal. */
using perun::image_file;

char shrank_message[512];
size_t shrank_length;
struct sigaction bus_before;

void file_shrank(int)
{
    ssize_t ignored = write(2, shrank_message, shrank_length);
    (void)ignored;
    _exit(exit_unreadable);
}

void read_file(const std::string &path, image_file &f)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st))
        refuse(strerror(errno), exit_unreadable);
    if (!S_ISREG(st.st_mode) || (size_t)st.st_size > max_file_size)
        refuse(S_ISREG(st.st_mode) ? "it is too large" : "it is no regular file");
    f.size = (size_t)st.st_size;
    if (!f.size) {
        close(fd);
        return;
    }
    shrank_length = (size_t)snprintf(shrank_message, sizeof(shrank_message), "perun: %s: it shrank while read\n",
                                     image_name.c_str());
    if (shrank_length >= sizeof(shrank_message))
        shrank_length = sizeof(shrank_message) - 1;
    struct sigaction sa = {};
    sa.sa_handler = file_shrank;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGBUS, &sa, &bus_before);
    void *at = mmap(nullptr, f.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (at != MAP_FAILED) {
        f.data = static_cast<const unsigned char *>(at);
        f.fd = fd;
        return;
    }
    f.copy.resize(f.size);
    for (size_t done = 0; done < f.size;) {
        ssize_t n = read(fd, f.copy.data() + done, f.size - done);
        if (n <= 0)
            refuse(n ? strerror(errno) : "it shrank while read", exit_unreadable);
        done += (size_t)n;
    }
    close(fd);
    f.data = f.copy.data();
}

/* Once the sections are mapped and the imports bound, the file is no longer
 * read: a fault on it is the image's own again (an in-page error, crash.cpp).
 * (The mapping stays, as Windows keeps an image's file mapped.) */
void done_with_file(image_file &f)
{
    if (f.fd >= 0)
        close(f.fd);
    f.fd = -1;
    if (f.size)
        sigaction(SIGBUS, &bus_before, nullptr);
}

/* 3. Every address the base relocations name moves by as much as the image did. */
void relocate(const perun::mapped_image &image, const image_file &file)
{
    if (!image.moved)
        return;
    std::string why;
    uint32_t delta = (uint32_t)(uintptr_t)image.base - plan.image_base;
    if (!perun::relocate(file.data, file.size, plan, image.base, delta, why))
        refuse(why);
}

/* 4. The import address table filled from the layer's tables; every import
 * the layer lacks is named in the refusal, by DLL. */
void bind_imports(unsigned char *base, const perun::image_plan &plan)
{
    constexpr size_t named_at_most = 100;
    std::string missing;
    size_t count = 0;
    for (const perun::imported_dll &dll : plan.imports) {
        HMODULE exports = perun::find_dll(dll.name);
        size_t before = count;
        for (size_t k = dll.first; k < dll.first + dll.count; k++) {
            const perun::imported_function &fn = plan.functions[k];
            FARPROC address = exports && !fn.name.empty() ? kivo::find_export(exports, fn.name) : nullptr;
            if (address) {
                uint32_t slot = (uint32_t)reinterpret_cast<uintptr_t>(address);
                memcpy(base + fn.slot_rva, &slot, 4);
                continue;
            }
            if (count++ >= named_at_most)
                continue;
            if (count - 1 == before)
                (((missing += missing.empty() ? "" : "; ") += perun::printable(dll.name)) +=
                 exports ? "" : " (not in the layer)") += ": ";
            else
                missing += ", ";
            if (fn.name.empty())
                ((missing += '#') += std::to_string(fn.ordinal)) += " (by ordinal)";
            else
                missing += perun::printable(fn.name);
        }
    }
    if (!count)
        return;
    if (count > named_at_most)
        missing += " (and " + std::to_string(count - named_at_most) + " more)";
    refuse("it imports " + std::to_string(count) + (count == 1 ? " function" : " functions") +
           " the layer lacks: " + missing);
}

/* 5. The TLS index, written before the pages are protected: the image's only
 * module, the index is 0. */
void write_tls_index(unsigned char *base, const perun::image_plan &plan)
{
    if (plan.tls.present)
        memset(base + plan.tls.index_rva, 0, 4);
}

void protect(const perun::mapped_image &image)
{
    std::string why;
    if (!perun::protect_image(image, why))
        refuse(why);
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

/* 6. The thread's static TLS: the block a copy of the template as the image
 * now holds it (its addresses relocated), then zeros; the thread block's TLS
 * array (fs:[0x2c]) holds it at the image's index, 0. */
static_assert(offsetof(TEB, Reserved1) + 11 * sizeof(void *) == 0x2c, "the TLS array of a 32-bit thread block");
void *tls_array[1];

void give_thread_tls(unsigned char *base, const perun::tls_plan &tls)
{
    if (!tls.present)
        return;
    size_t size = (size_t)tls.template_size + tls.zero_fill;
    void *block = nullptr;
    if (posix_memalign(&block, tls.alignment > 16 ? tls.alignment : 16, size ? size : 1))
        refuse("no memory for its thread-local storage");
    memcpy(block, base + tls.template_rva, tls.template_size);
    memset(static_cast<unsigned char *>(block) + tls.template_size, 0, tls.zero_fill);
    tls_array[0] = block;
    NtCurrentTeb()->Reserved1[11] = tls_array;
}

/* 7. The TLS callbacks: PIMAGE_TLS_CALLBACK, stdcall (the module, the reason, a reserved word). */
constexpr DWORD process_detach = 0, process_attach = 1;
typedef void(__attribute__((stdcall)) * tls_callback)(void *module, DWORD reason, void *reserved);

unsigned char *image_base;
const perun::tls_plan *image_tls;
bool detached;
/* The reserved word: non-null, as for the modules of a process that starts
 * and one that ends (a callback may read what it points to: zeros). */
uint32_t reserved_word[16];

void call_tls_callbacks(DWORD reason, void *reserved)
{
    for (uint32_t rva : image_tls->callbacks)
        reinterpret_cast<tls_callback>(image_base + rva)(image_base, reason, reserved);
}

/* An argument as the runtime's split reads it back: quoted when it holds a
 * blank or a quote or is empty; backslashes doubled before a quote. */
void append_quoted(std::u16string &line, const std::u16string_view &arg)
{
    bool plain = !arg.empty();
    for (char16_t c : arg)
        plain &= c != u' ' && c != u'\t' && c != u'"';
    if (plain) {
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

/* The image's absolute Unix name, "." taken away, and ".." as the kernel
 * takes it: the parent of the directory a link before it leads to, so that the
 * name is of the file that runs. What follows the last ".." keeps its own
 * names, links and all (a link to an image keeps its name). */
std::string absolute_name(const std::string &path)
{
    std::string whole;
    if (path[0] != '/') {
        char here[4096];
        if (getcwd(here, sizeof(here))) {
            whole = here;
        } else if (char *cwd = getcwd(nullptr, 0)) { /* a longer one */
            whole = cwd;
            free(cwd);
        }
        (whole += '/') += path;
    } else {
        whole = path;
    }
    std::string out;
    out.reserve(whole.size());
    for (size_t at = 0; at < whole.size();) {
        size_t end = whole.find('/', at);
        if (end == std::string::npos)
            end = whole.size();
        std::string_view part(whole.data() + at, end - at);
        if (part == "..") {
            /* where the kernel went: what out names, and its parent */
            char *real = realpath((out + "/..").c_str(), nullptr);
            if (real)
                out = strcmp(real, "/") ? real : "";
            else
                out.resize(out.rfind('/') == std::string::npos ? 0 : out.rfind('/'));
            free(real);
        } else if (!part.empty() && part != ".") {
            (out += '/') += part;
        }
        at = end + 1;
    }
    return out.empty() ? "/" : out;
}

[[noreturn]] void usage()
{
    fputs("usage: perun [--command-line TEXT ...] [--] IMAGE [ARGUMENT ...]\n", stderr);
    ExitProcess(exit_usage);
}

std::u16string image_path, command_line; /* the process parameters point into them */

} // namespace

/* ExitProcess, for the image and the runtime's exit: DLL_PROCESS_DETACH for
 * the TLS callbacks (once: a callback that ends the process ends it). */
[[noreturn]] void WINAPI perun::exit_process(UINT code)
{
    if (image_tls && !detached) {
        detached = true;
        call_tls_callbacks(process_detach, reserved_word);
    }
    ExitProcess(code);
}

/* The runner's own entry, called by the layer's Unix entry with the runner's
 * arguments in the runtime; it never returns. */
extern "C" int __cdecl wmainCRTStartup(void)
{
    if (_configure_wide_argv(1))
        ExitProcess(255);
    int argc = *__p___argc();
    char16_t **argv = *__p___wargv();
    int i = 1;
    bool exact = false;
    for (; i + 1 < argc && std::u16string_view(argv[i]) == u"--command-line"; i += 2) {
        command_line += argv[i + 1];
        exact = true;
    }
    if (i < argc && std::u16string_view(argv[i]) == u"--")
        i++;
    if (i >= argc || !argv[i][0])
        usage();
    image_name = kivo::utf16_to_utf8(argv[i]);

    image_file file;
    read_file(image_name, file);
    std::string why;
    if (!perun::read_image(file.data, file.size, plan, why))
        refuse(why);

    image_path = kivo::unix_to_dos(absolute_name(image_name));
    if (!exact) {
        append_quoted(command_line, image_path);
        for (int k = i + 1; k < argc; k++) {
            command_line += u' ';
            append_quoted(command_line, argv[k]);
        }
    }

    perun::mapped_image image = perun::map_image(plan, file, [](const std::string &why) { refuse(why); });
    unsigned char *base = image.base;
    relocate(image, file);
    perun::register_exits();
    bind_imports(base, plan);
    write_tls_index(base, plan);
    done_with_file(file);
    protect(image);

    kivo::set_program_image(reinterpret_cast<HMODULE>(base), image_path.c_str(), command_line.c_str());
    point_fs_at(NtCurrentTeb());
    give_thread_tls(base, plan.tls);
    image_base = base;
    perun::report_faults(base, plan.size_of_image, image_name, image_name.substr(image_name.rfind('/') + 1));
    if (plan.tls.present) {
        image_tls = &plan.tls;
        call_tls_callbacks(process_attach, reserved_word);
    }

    int (*entry)(void) = reinterpret_cast<int (*)(void)>(base + plan.entry_rva);
    perun::exit_process((UINT)entry());
}
