/* Recognising programs: ELF and PE/MZ images by their headers, and #! scripts
 * with the execute bit by their interpreter. */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/dospath.h"
#include "base/error.h"
#include "internal/file.h"
#include "internal/binarytype.h"
#include "internal/command_interpreter.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

/* Linux follows at most this many interpreters; so do we. */
static const int max_interpreter_depth = 4;

static unsigned read16(const unsigned char *p, bool big_endian)
{
    return big_endian ? (p[0] << 8 | p[1]) : (p[0] | p[1] << 8);
}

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

static void probe_elf(const unsigned char *h, size_t n, image_info &info)
{
    if (n < 20 || (h[4] != 1 && h[4] != 2) || (h[5] != 1 && h[5] != 2))
        return;
    bool big = h[5] == 2;
    unsigned type = read16(h + 16, big);
    if (type != 2 && type != 3) /* ET_EXEC, ET_DYN; not objects or cores */
        return;
    info.executable = true;
    info.binary_type = h[4] == 2 ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
    info.machine = machine_from_elf(read16(h + 18, big));
}

static void probe_mz(int fd, const unsigned char *h, size_t n, image_info &info)
{
    info.executable = true;
    info.binary_type = SCS_DOS_BINARY;
    if (n < 64)
        return;
    uint32_t lfanew = h[0x3c] | h[0x3d] << 8 | h[0x3e] << 16 | (uint32_t)h[0x3f] << 24;
    unsigned char nt[26];
    if (pread(fd, nt, sizeof(nt), lfanew) != (ssize_t)sizeof(nt))
        return;
    if (nt[0] == 'N' && nt[1] == 'E') {
        info.binary_type = SCS_WOW_BINARY;
        return;
    }
    if (memcmp(nt, "PE\0\0", 4))
        return;
    unsigned characteristics = read16(nt + 22, false);
    unsigned magic = read16(nt + 24, false);
    if (characteristics & 0x2000) { /* IMAGE_FILE_DLL: a library cannot be started */
        info.executable = false;
        return;
    }
    info.binary_type = magic == 0x20b ? SCS_64BIT_BINARY : SCS_32BIT_BINARY;
    info.machine = (WORD)read16(nt + 4, false);
    info.pe = true;
}

static bool probe_image_at(const std::string &path, image_info &info, int depth);

static void probe_script(const std::string &path, const unsigned char *h, size_t n, image_info &info, int depth)
{
    if (access(path.c_str(), X_OK))
        return; /* a script without the execute bit is a document */
    info.executable = true;
    info.binary_type = SCS_POSIX_BINARY;
    size_t i = 2;
    while (i < n && (h[i] == ' ' || h[i] == '\t'))
        i++;
    size_t end = i;
    while (end < n && h[end] != ' ' && h[end] != '\t' && h[end] != '\n' && h[end] != '\0')
        end++;
    if (end == i || depth >= max_interpreter_depth)
        return;
    image_info interp;
    std::string interp_path(reinterpret_cast<const char *>(h + i), end - i);
    DWORD saved = GetLastError();
    if (probe_image_at(interp_path, interp, depth + 1) && interp.executable) {
        info.binary_type = interp.binary_type;
        info.machine = interp.machine;
    }
    SetLastError(saved); /* a missing interpreter is the exec's error to report */
}

static bool probe_stat_image(const std::string &path, const struct stat &st, image_info &info, int depth);

static bool probe_image_at(const std::string &path, image_info &info, int depth)
{
    struct stat st;
    if (stat(path.c_str(), &st)) {
        info = image_info();
        set_path_error(errno, path);
        return false;
    }
    return probe_stat_image(path, st, info, depth);
}

static bool probe_stat_image(const std::string &path, const struct stat &st, image_info &info, int depth)
{
    info = image_info();
    if (S_ISDIR(st.st_mode)) {
        SetLastError(ERROR_ACCESS_DENIED); /* what opening a directory as a file gives */
        return false;
    }
    if (!S_ISREG(st.st_mode))
        return true; /* devices, pipes, sockets: never opened, never programs */
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        /* An execute-only program can still be run, though not read. */
        if (errno == EACCES && !access(path.c_str(), X_OK)) {
            info.executable = true;
            info.binary_type = SCS_POSIX_BINARY;
            return true;
        }
        set_error_from_errno();
        return false;
    }
    unsigned char h[256];
    ssize_t n = pread(fd, h, sizeof(h), 0);
    if (n < 0) {
        set_error_from_errno();
        close(fd);
        return false;
    }
    if (n >= 4 && !memcmp(h, "\177ELF", 4))
        probe_elf(h, n, info);
    else if (n >= 2 && h[0] == 'M' && h[1] == 'Z')
        probe_mz(fd, h, n, info);
    else if (n >= 2 && h[0] == '#' && h[1] == '!')
        probe_script(path, h, n, info, depth);
    close(fd);
    return true;
}

bool probe_image(const std::string &unix_path, image_info &info) { return probe_image_at(unix_path, info, 0); }

bool probe_image(const std::string &unix_path, const struct stat &st, image_info &info)
{
    return probe_stat_image(unix_path, st, info, 0);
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
    std::u16string full;
    std::string unix_path;
    kivo::unix_lookup lookup;
    kivo::image_info info;
    /* A path the conversion found, and no link, need not be looked at again. */
    if (!kivo::full_dos_name(lpApplicationName, full) || !kivo::dos_to_unix(full, unix_path, &lookup) ||
        !(lookup.state == kivo::unix_lookup::exists && !S_ISLNK(lookup.st.st_mode)
              ? kivo::probe_image(unix_path, lookup.st, info)
              : kivo::probe_image(unix_path, info))) {
        /* Windows' command interpreter, and none here: the user's shell stands in (command_interpreter.cpp). */
        DWORD error = GetLastError();
        if (!kivo::names_command_interpreter(lpApplicationName) ||
            (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) ||
            !kivo::probe_image(kivo::user_shell(), info)) {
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
