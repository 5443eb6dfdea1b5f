/* The one reader of executable images (image_reader.cpp): what a file is (an
 * ELF image, a #! script, an MZ/PE image), and the chain of files the kernel
 * would open to run it, each checked as execve checks it before it commits.
 * GetBinaryTypeW, the exec check, spawn's diagnostics and the PE route all
 * read a file here, and the last chain read is kept, so that one start opens
 * its target and reads its headers once. */
#ifndef KIVO_INTERNAL_IMAGE_READER_H
#define KIVO_INTERNAL_IMAGE_READER_H

#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace kivo {

/* What the kernel allows an exec (Linux's execve; the BSDs' are alike or looser). */
/* The #! scripts it follows, each run by the next, before the program that runs them all: one more is ELOOP. */
constexpr int kernel_script_depth = 5;
/* What it reads of a file to know its format: a #! line, its interpreter's name at least, ends within it. */
constexpr size_t kernel_head_size = 256;
/* The longest single argument or variable, its NUL included (MAX_ARG_STRLEN). */
constexpr size_t kernel_string_max = 32 * 4096;

enum class image_format {
    none,    /* of no format the reader knows (a document, a text): the kernel refuses it */
    elf,
    script,  /* #!interpreter [argument] */
    mz,      /* an MZ file: DOS, NE or PE (mz_kind, internal/pe_image.h) */
    unread,  /* we may not read it (execute-only): only the exec can look inside */
};

/* One file of a chain: the file named, then each interpreter in turn. */
struct image_link {
    std::string path;       /* as the kernel opens it */
    struct stat st = {};    /* valid unless lookup_errno */
    int lookup_errno = 0;   /* stat failed (ENOENT, ENOTDIR, ...) */
    int read_errno = 0;     /* opening or reading it failed: format none */
    int exec_refusal = 0;   /* what opening it for execve fails with (EACCES, ENOENT ...); 0: nothing */
    image_format format = image_format::none;
    bool handled = false;   /* a handler registered with the system takes it (binfmt_misc), before the
                               kernel's own formats: the exec decides */
    unsigned char head[kernel_head_size] = {}; /* its first bytes, zeros past its end */

    /* an ELF image: its class (1, 2), e_type, e_machine, and its loader (PT_INTERP; empty: none) */
    unsigned elf_class = 0, elf_type = 0, elf_machine = 0;
    std::string loader;
    /* a #! script: the interpreter's name and its argument as the kernel parses the line */
    std::string interpreter, argument;
    /* an MZ file */
    unsigned mz = 0; /* mz_kind */
    uint16_t pe_machine = 0, pe_characteristics = 0, pe_magic = 0;

    /* what its format makes the exec fail with (ENOEXEC, and for an ELF image its loader's ENOENT,
     * EACCES, EIO, ELIBBAD); 0 none; checked only where it may be opened for the exec */
    int format_refusal = 0;
    bool loader_refused = false; /* that refusal is the loader's */
    bool known = true;           /* false: of a machine that only the exec can say whether it runs */
};

struct image_chain {
    std::vector<image_link> links; /* never empty: the file named first */
    int refusal = 0;          /* the errno execve would fail with, known before it runs; 0: none */
    size_t refused_at = 0;    /* the link it stands for */
    bool loader_refused = false; /* that link's ELF loader refuses (missing, not a program of this machine) */
    bool complete = false;    /* every file the kernel opens was seen; false: past the last link, the exec decides */
    bool relative_names = false; /* an interpreter is named by a relative path: the directory counts */

    const image_link &file() const { return links.front(); }
    /* The link that runs the chain: the first that is not a #! script (the last one where all are). */
    const image_link &program() const;
};

/* The chain of the file at path (an interpreter named by a relative path is
 * looked for from dir: NULL, the current directory), as the kernel would
 * follow it. The last chain read is given again where path, dir and the
 * file's status are what they were (st: the file's status where the caller
 * has just taken it, following links). */
const image_chain &read_image_chain(const std::string &path, const char *dir = nullptr,
                                    const struct stat *st = nullptr);

/* The first bytes of a regular file just opened to read (fd, of status st), for the reader: the file
 * a start opens by its name is the one it then reads, and need not be opened again. */
void prime_image_reader(int fd, const struct stat &st);

/* The program of the chain gains privileges when it is executed: set-user-id
 * or -group-id to another user or group, or file capabilities for one who is
 * not root; not on a file system mounted nosuid, nor under no_new_privs. Known
 * from its mode and attributes, readable or not. */
bool gains_privileges(const image_chain &chain);

} // namespace kivo

#endif
