/* Recognising programs: ELF and PE/MZ images by their headers, and #! scripts
 * with the execute bit by their interpreter, as the image reader has read them
 * (image_reader.cpp). */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/dospath.h"
#include "base/error.h"
#include "internal/file.h"
#include "internal/binarytype.h"
#include "internal/command_interpreter.h"
#include "internal/image_reader.h"
#include "internal/pe_image.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

static WORD machine_from_elf(unsigned e_machine)
{
    switch (e_machine) {
    case 62: return IMAGE_FILE_MACHINE_AMD64;  /* EM_X86_64 */
    case 3: return IMAGE_FILE_MACHINE_I386;    /* EM_386 */
    case 183: return IMAGE_FILE_MACHINE_ARM64; /* EM_AARCH64 */
    case 40: return IMAGE_FILE_MACHINE_ARMNT;  /* EM_ARM */
    default: return IMAGE_FILE_MACHINE_UNKNOWN;
    }
}

/* What an image says it is: ELF programs (not objects or cores), and MZ files but libraries. */
static void describe_image(const image_link &l, image_info &info)
{
    if (l.format == image_format::elf) {
        if ((l.elf_class != 1 && l.elf_class != 2) || (l.head[5] != 1 && l.head[5] != 2) ||
            (l.elf_type != 2 && l.elf_type != 3))
            return;
        info.executable = true;
        info.binary_type = l.elf_class == 2 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
        info.machine = machine_from_elf(l.elf_machine);
    } else if (l.format == image_format::mz) {
        info.executable = true;
        info.binary_type = SCS_DOS_BINARY;
        if (l.mz == (unsigned)pe::mz_kind::ne)
            info.binary_type = SCS_WOW_BINARY;
        if (l.mz != (unsigned)pe::mz_kind::pe)
            return;
        if (l.pe_characteristics & pe::file_dll) { /* a library cannot be started */
            info.executable = false;
            return;
        }
        info.binary_type = l.pe_magic == pe::magic_pe32_plus ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
        info.machine = l.pe_machine;
        info.pe = true;
    }
}

bool probe_image(const std::string &unix_path, const struct stat *st, image_info &info)
{
    info = image_info();
    const image_chain &chain = read_image_chain(unix_path, nullptr, st);
    const image_link &file = chain.file();
    if (file.lookup_errno) {
        set_path_error(file.lookup_errno, unix_path);
        return false;
    }
    if (S_ISDIR(file.st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED); /* what opening a directory as a file gives */
        return false;
    }
    if (!S_ISREG(file.st.st_mode))
        return true; /* devices, pipes, sockets: never opened, never programs */
    if (file.read_errno) {
        /* An execute-only program can still be run, though not read. */
        if (file.read_errno == EACCES && !access(unix_path.c_str(), X_OK)) {
            info.executable = true;
            info.binary_type = SCS_POSIX_BINARY;
            return true;
        }
        SetLastError(win_error_from_errno(file.read_errno));
        return false;
    }
    if (file.format != image_format::script) {
        describe_image(file, info);
        return true;
    }
    if (access(unix_path.c_str(), X_OK))
        return true; /* a script without the execute bit is a document */
    info.executable = true;
    info.binary_type = SCS_POSIX_BINARY;
    /* a script is of the kind of the program that runs it; a missing interpreter is the exec's error to report */
    image_info program;
    describe_image(chain.program(), program);
    if (program.executable) {
        info.binary_type = program.binary_type;
        info.machine = program.machine;
    }
    return true;
}

} // namespace kivo

/* Opens the Unix file behind the DOS name and reads its header: ELF, PE/MZ and
 * executable #! scripts are programs; anything else gives 0 with ERROR_BAD_EXE_FORMAT. */
extern "C" BOOL WINAPI GetBinaryTypeW(LPCWSTR lpApplicationName, LPDWORD lpBinaryType)
{
    RELAY("(%s, %p)\n", debugstr_w(lpApplicationName), lpBinaryType);
    if (!lpApplicationName || !lpBinaryType) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string unix_path;
    kivo::unix_lookup lookup;
    kivo::image_info info;
    /* A path the conversion found, and no link, need not be looked at again. */
    if (!kivo::dos_to_unix(lpApplicationName, unix_path, &lookup) ||
        !kivo::probe_image(unix_path,
                           lookup.state == kivo::unix_lookup::exists && !S_ISLNK(lookup.st.st_mode) ? &lookup.st
                                                                                                    : nullptr,
                           info)) {
        /* Windows' command interpreter, and none here: the user's shell stands in (command_interpreter.cpp). */
        DWORD error = GetLastError();
        if (!kivo::names_command_interpreter(lpApplicationName) ||
            (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
            !kivo::probe_image(kivo::user_shell(), nullptr, info)) {
            SetLastError(error);
            RELAY("-> FALSE, error %u\n", GetLastError());
            return FALSE;
        }
    }
    if (!info.executable) {
        SetLastError(ERROR_BAD_EXE_FORMAT);
        RELAY("-> FALSE, error %u\n", GetLastError());
        return FALSE;
    }
    *lpBinaryType = info.binary_type;
    RELAY("-> TRUE, type %u, machine %#x\n", info.binary_type, info.machine);
    return TRUE;
}
