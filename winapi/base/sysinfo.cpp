/* Ticks, ids, the string probe and the thread environment block with the
 * program's synthesized image headers, or, under the PE runner, the image it
 * mapped and the command line it was given. */
#include <stddef.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <windows.h>
#include <winternl.h>

#include "base/module.h"
#include "base/platform/platform.h"

namespace {

/* What a loaded console program's image starts with: the DOS header and the
 * PE32+ headers. No sections: nothing else of the image is read. */
struct image_headers {
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS64 nt;
};

alignas(64) const image_headers program_image = {
    /* dos */ {IMAGE_DOS_SIGNATURE, 0x90, 3, 0, 4, 0, 0xffff, 0, 0xb8, 0, 0, 0, 0x40, 0, {0, 0, 0, 0}, 0, 0,
               {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, (LONG)offsetof(image_headers, nt)},
    /* nt */
    {IMAGE_NT_SIGNATURE,
     {IMAGE_FILE_MACHINE_AMD64, 0, 0, 0, 0, (WORD)sizeof(IMAGE_OPTIONAL_HEADER64),
      0x0022 /* IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_LARGE_ADDRESS_AWARE */},
     {0x20b, /* PE32+ */
      14, 0, 0, 0, 0, 0, 0, 0x140000000ULL, 0x1000, 0x200, 6, 0, 0, 0, 6, 0, 0,
      0x1000 /* SizeOfImage */, 0x400 /* SizeOfHeaders */, 0, IMAGE_SUBSYSTEM_WINDOWS_CUI,
      0x8160 /* high entropy VA, dynamic base, NX compatible, terminal server aware */, 0x100000, 0x1000,
      0x100000, 0x1000, 0, IMAGE_NUMBEROF_DIRECTORY_ENTRIES, {}}},
};

PEB peb = {{0, 0}, 0, {0}, {nullptr, const_cast<image_headers *>(&program_image)}, nullptr, nullptr};
RTL_USER_PROCESS_PARAMETERS process_parameters;

/* A page, as Windows gives it: PE code may read fields past the few we name. */
union thread_block {
    TEB teb;
    char page[4096];
};
alignas(4096) thread_block thread = {{{nullptr}, &peb}};

} // namespace

namespace kivo {

HMODULE program_module() { return static_cast<HMODULE>(peb.Reserved3[1]); }

/* Windows' limit on a command line's UNICODE_STRING; the buffer stays whole
 * and terminated, and the runtime reads it to its terminator. */
static USHORT string_bytes(size_t units) { return units * 2 > 0xfffc ? 0xfffc : (USHORT)(units * 2); }

void set_program_image(HMODULE image, const char16_t *image_path, const char16_t *command_line)
{
    size_t path_units = 0, line_units = 0;
    while (image_path[path_units])
        path_units++;
    while (command_line[line_units])
        line_units++;
    process_parameters.ImagePathName = {string_bytes(path_units), string_bytes(path_units + 1),
                                        const_cast<PWSTR>(image_path)};
    process_parameters.CommandLine = {string_bytes(line_units), string_bytes(line_units + 1),
                                      const_cast<PWSTR>(command_line)};
    peb.Reserved3[1] = image;
    peb.ProcessParameters = &process_parameters;
    thread.teb.Reserved1[0] = reinterpret_cast<PVOID>(-1); /* no exception handler registered */
    thread.teb.Reserved1[6] = &thread.teb;                  /* the block's own address */
}

} // namespace kivo

/* One thread block for the process: the programs of this project are single-threaded. */
extern "C" PTEB WINAPI NtCurrentTeb(void) { return &thread.teb; }

extern "C" DWORD WINAPI GetTickCount(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (DWORD)((uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000);
}

extern "C" DWORD WINAPI GetCurrentThreadId(void) { return kivo::platform::thread_id(); }

extern "C" DWORD WINAPI GetCurrentProcessId(void) { return (DWORD)getpid(); }

/* Probes one byte of each page the string touches (protection is per page, and
 * no page is smaller than 4096 bytes), then reads the page in place. */
extern "C" BOOL WINAPI IsBadStringPtrW(LPCWSTR lpsz, UINT_PTR ucchMax)
{
    const uintptr_t page = 4096;
    uintptr_t p = reinterpret_cast<uintptr_t>(lpsz), readable_end = 0;
    char byte;

    if (!lpsz)
        return TRUE;
    while (ucchMax) {
        if (p >= readable_end) {
            if (!kivo::platform::copy_readable(reinterpret_cast<const void *>(p), &byte, 1))
                return TRUE;
            readable_end = (p & ~(page - 1)) + page;
        }
        if (p + 2 > readable_end) { /* a unit across the end of the page */
            if (!kivo::platform::copy_readable(reinterpret_cast<const void *>(readable_end), &byte, 1))
                return TRUE;
            readable_end += page;
        }
        size_t units = (readable_end - p) / 2;
        if (units > ucchMax)
            units = ucchMax;
        const char *s = reinterpret_cast<const char *>(p);
        for (size_t i = 0; i < units; i++) {
            char16_t unit;
            memcpy(&unit, s + 2 * i, 2);
            if (!unit)
                return FALSE;
        }
        p += units * 2;
        ucchMax -= units;
    }
    return FALSE;
}
