/* Reading executable images, as the kernel reads them for execve: each file
 * of a chain is looked up and checked as the exec opens it (a regular file,
 * execute permission, with an x bit at all, which a file system that answers
 * access() itself may not check; not on a noexec mount), then its first bytes
 * tell its format: a handler of the system's first (binfmt_misc), then ELF
 * (the kernel's checks of the header, the program headers and the loader),
 * #! (the line parsed as the kernel parses it, its interpreter the next file)
 * and MZ. The ELF layout is read by offsets in the host's byte order, as the
 * kernel reads it. */
#include "internal/image_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <string_view>

#include "base/platform/platform.h"
#include "internal/pe_image.h"

namespace kivo {

namespace {

/* What the reader takes of a file in one read: the headers of nearly every program. */
constexpr size_t first_read = 4096;
constexpr size_t path_max = 4096;
constexpr unsigned et_exec = 2, et_dyn = 3, pt_interp = 3;
/* The program headers the kernel reads at most (load_elf_phdrs). */
constexpr size_t program_headers_max = 65536;

template <class T> T field(const unsigned char *p)
{
    T v;
    memcpy(&v, p, sizeof(v));
    return v;
}

/* The parts of an ELF header and of its program headers that the kernel reads, by class. */
struct elf_layout {
    size_t header_size, phoff_at, phentsize_at, phnum_at;
    size_t phdr_size, p_offset_at, p_filesz_at;
    bool wide; /* 64-bit offsets */

    static const elf_layout *of(unsigned elf_class)
    {
        static const elf_layout elf32 = {52, 28, 42, 44, 32, 4, 16, false};
        static const elf_layout elf64 = {64, 32, 54, 56, 56, 8, 32, true};
        return elf_class == 1 ? &elf32 : elf_class == 2 ? &elf64 : nullptr;
    }
    uint64_t offset(const unsigned char *p) const { return wide ? field<uint64_t>(p) : field<uint32_t>(p); }
};

/* A file's first bytes, and more where a part lies past them (read from the
 * file, opened for that where its first bytes came from its opener). */
struct file_bytes {
    int fd = -1;
    const std::string *path = nullptr; /* to open where fd is -1 */
    unsigned char first[first_read];
    size_t got = 0;

    ~file_bytes()
    {
        if (fd >= 0)
            close(fd);
    }
    /* n bytes at offset into out (first's, or read): false where the file ends before them. */
    bool read(uint64_t offset, size_t n, unsigned char *out)
    {
        if (offset <= got && n <= got - offset) {
            memcpy(out, first + offset, n);
            return true;
        }
        if (fd < 0 && (!path || (fd = open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)) < 0))
            return false;
        ssize_t r;
        do
            r = pread(fd, out, n, (off_t)offset);
        while (r < 0 && errno == EINTR);
        return r == (ssize_t)n;
    }
};

/* The first bytes of the last regular file that CreateFileW opened to read, with its identity: the
 * file that a start opens by name is the one it runs, whose headers need not be read again. */
struct primed_bytes {
    bool valid = false;
    struct stat st;
    unsigned char first[first_read];
    size_t got = 0;
} primed;

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
           a.st_gid == b.st_gid && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

/* The first bytes of the file of status st at path: those CreateFileW read of it, or read now. */
bool open_bytes(const std::string &path, const struct stat &st, file_bytes &b, int &err)
{
    b.path = &path;
    if (primed.valid && same_file(primed.st, st)) {
        memcpy(b.first, primed.first, primed.got);
        b.got = primed.got;
        return true;
    }
    b.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (b.fd < 0) {
        err = errno;
        return false;
    }
    ssize_t r;
    do
        r = pread(b.fd, b.first, sizeof(b.first), 0);
    while (r < 0 && errno == EINTR);
    if (r < 0) {
        err = errno;
        close(b.fd);
        b.fd = -1;
        return false;
    }
    b.got = (size_t)r;
    return true;
}

/* A name the kernel opens from the directory the program runs in (NULL: ours). */
std::string in_directory(const std::string &name, const char *dir)
{
    return name[0] == '/' || !dir ? name : std::string(dir) + "/" + name;
}

/* What opening the file for execve fails with: a regular file with execute
 * permission, one of its x bits set, not on a noexec mount (access() says so). */
int exec_open_refusal(const std::string &path, const struct stat &st)
{
    if (!S_ISREG(st.st_mode) || !(st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)))
        return EACCES;
    if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS))
        return errno;
    return 0;
}

/* Room for program headers: those of nearly every program on the stack. */
struct header_room {
    unsigned char small[1024];
    std::vector<unsigned char> large;
    const unsigned char *data = nullptr;

    unsigned char *get(size_t size)
    {
        if (size > sizeof(small)) {
            large.resize(size);
            return large.data();
        }
        return small;
    }
};

/* The ELF program headers the kernel reads (load_elf_phdrs): of its size, at
 * most 64 KiB of them, read whole. */
bool read_program_headers(file_bytes &b, const unsigned char *header, const elf_layout &l, header_room &out,
                          size_t &count)
{
    unsigned entry = field<uint16_t>(header + l.phentsize_at);
    count = field<uint16_t>(header + l.phnum_at);
    size_t size = count * l.phdr_size;
    if (entry != l.phdr_size || size == 0 || size > program_headers_max)
        return false;
    uint64_t at = l.offset(header + l.phoff_at);
    if (at <= b.got && size <= b.got - at) { /* in the first bytes: read there */
        out.data = b.first + at;
        return true;
    }
    unsigned char *room = out.get(size);
    out.data = room;
    return b.read(at, size, room);
}

/* Whether a loader is one the program can be run by: what load_elf_binary
 * asks of its interpreter. 0, or the errno the exec fails with. */
int loader_refusal(const std::string &loader, const image_link &program, const elf_layout &l, bool &seen)
{
    seen = true;
    struct stat st;
    if (stat(loader.c_str(), &st))
        return errno;
    if (int refusal = exec_open_refusal(loader, st))
        return refusal;
    file_bytes b;
    int err;
    if (!open_bytes(loader, st, b, err)) {
        seen = false; /* execute-only: the kernel reads it, we cannot */
        return 0;
    }
    int refusal = 0;
    header_room headers;
    size_t count;
    if (b.got < l.header_size)
        refusal = EIO; /* its header cannot be read whole */
    else if (memcmp(b.first, "\177ELF", 4) || field<uint16_t>(b.first + 18) != program.elf_machine ||
             !read_program_headers(b, b.first, l, headers, count))
        refusal = ELIBBAD;
    return refusal;
}

/* The kernel's checks of an ELF image before it commits: a kind that runs,
 * of a machine it has a loader for, program headers it can read, and a loader
 * it can use. complete: the verdict holds (false where only the exec knows). */
int elf_refusal(file_bytes &b, image_link &link, const char *dir, bool &complete, bool &loader_refused)
{
    complete = true;
    if (b.got < 20 || (link.elf_type != et_exec && link.elf_type != et_dyn))
        return ENOEXEC;
    switch (platform::elf_image_runs(link.elf_class, link.elf_machine)) {
    case platform::elf_verdict::refused:
        return ENOEXEC;
    case platform::elf_verdict::unknown:
        complete = false;
        return 0;
    case platform::elf_verdict::runs:
        break;
    }
    const elf_layout *l = elf_layout::of(link.elf_class);
    header_room headers;
    size_t count;
    if (!l || b.got < l->header_size || !read_program_headers(b, b.first, *l, headers, count))
        return ENOEXEC;
    for (size_t i = 0; i < count; i++) {
        const unsigned char *ph = headers.data + i * l->phdr_size;
        if (field<uint32_t>(ph) != pt_interp)
            continue;
        uint64_t size = l->offset(ph + l->p_filesz_at);
        if (size < 2 || size > path_max)
            return ENOEXEC;
        /* on the heap: the loader's check below is the deepest the route goes on the stack */
        std::string name((size_t)size, '\0');
        if (!b.read(l->offset(ph + l->p_offset_at), (size_t)size, reinterpret_cast<unsigned char *>(name.data())))
            return EIO;
        if (name[size - 1] != 0)
            return ENOEXEC;
        link.loader = name.c_str();
        bool seen;
        int refusal = link.loader[0] == '/' || !dir ? loader_refusal(link.loader, link, *l, seen)
                                                     : loader_refusal(in_directory(link.loader, dir), link, *l, seen);
        complete = seen;
        loader_refused = refusal != 0;
        return refusal;
    }
    return 0;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

/* A #! line as load_script parses it: the line ends at its newline, or where
 * the kernel's head ends after a name that a blank or NUL ends there (a longer
 * name is ENOEXEC); trailing blanks go; the name runs to a blank or NUL; what
 * follows the blanks after it is the one argument. */
int script_refusal(image_link &link)
{
    const char *buf = reinterpret_cast<const char *>(link.head), *buf_end = buf + sizeof(link.head) - 1;
    const char *end = static_cast<const char *>(memchr(buf, '\n', sizeof(link.head)));
    if (!end) {
        const char *p = buf + 2;
        while (p < buf_end && blank(*p))
            p++;
        if (p == buf_end)
            return ENOEXEC; /* blanks only */
        while (p <= buf_end && !blank(*p) && *p)
            p++;
        if (p > buf_end)
            return ENOEXEC; /* the name may go on past what the kernel reads */
        end = buf_end;
    }
    while (end > buf + 2 && (blank(end[-1]) || !end[-1]))
        end--;
    const char *p = buf + 2;
    while (p < end && blank(*p))
        p++;
    const char *name = p;
    while (p < end && !blank(*p) && *p)
        p++;
    if (p == name)
        return ENOEXEC; /* no interpreter named */
    link.interpreter.assign(name, (size_t)(p - name));
    if (*p == 0 && p < end)
        return 0; /* a NUL ends the line for the kernel */
    while (p < end && blank(*p))
        p++;
    const char *arg_end = p;
    while (arg_end < end && *arg_end)
        arg_end++;
    link.argument.assign(p, (size_t)(arg_end - p));
    return 0;
}

/* One file: looked up (st: its status just taken), checked as the exec opens
 * it, and its format read. Whether a handler of the system takes it is asked
 * only where the kernel's own formats would refuse it (read_chain). */
void read_link(const std::string &path, const char *dir, image_link &link, const struct stat *st)
{
    link.path = path;
    if (st)
        link.st = *st;
    else if (stat(path.c_str(), &link.st)) {
        link.lookup_errno = errno;
        link.exec_refusal = errno;
        return;
    }
    link.exec_refusal = exec_open_refusal(path, link.st);
    if (!S_ISREG(link.st.st_mode))
        return;
    file_bytes b;
    if (!open_bytes(path, link.st, b, link.read_errno)) {
        if (link.read_errno == EACCES && !link.exec_refusal)
            link.format = image_format::unread;
        return;
    }
    memcpy(link.head, b.first, b.got < sizeof(link.head) ? b.got : sizeof(link.head));
    if (b.got >= 4 && !memcmp(b.first, "\177ELF", 4)) {
        link.format = image_format::elf;
        link.elf_class = b.first[4];
        link.elf_type = field<uint16_t>(link.head + 16);
        link.elf_machine = field<uint16_t>(link.head + 18);
    }
    else if (b.got >= 2 && b.first[0] == '#' && b.first[1] == '!')
        link.format = image_format::script;
    else if (b.got >= 2 && b.first[0] == 'M' && b.first[1] == 'Z') {
        link.format = image_format::mz;
        /* the NT header is near the start; the reader's bytes hold it, or a second read */
        pe::bytes first{b.first, b.got};
        pe::mz_signature s = pe::read_signature(first);
        unsigned char nt[26];
        size_t at = b.got >= 0x40 ? pe::nt_header_at(first) : 0;
        if (s.kind == pe::mz_kind::dos && at && b.read(at, sizeof(nt), nt)) {
            /* a header past the first read: the DOS header and it, side by side */
            unsigned char joined[0x40 + sizeof(nt)];
            memcpy(joined, b.first, 0x40);
            memcpy(joined + 0x40, nt, sizeof(nt));
            joined[0x3c] = 0x40, joined[0x3d] = joined[0x3e] = joined[0x3f] = 0;
            s = pe::read_signature(pe::bytes{joined, sizeof(joined)});
        }
        link.mz = (unsigned)s.kind;
        link.pe_machine = s.machine;
        link.pe_characteristics = s.characteristics;
        link.pe_magic = s.magic;
    }
    if (link.exec_refusal)
        ;
    else if (link.format == image_format::elf)
        link.format_refusal = elf_refusal(b, link, dir, link.known, link.loader_refused);
    else if (link.format == image_format::script)
        link.format_refusal = script_refusal(link);
    else
        link.format_refusal = ENOEXEC; /* MZ too: the kernel cannot run it (the PE route can) */
}

/* A chain the kernel's own formats refuse at link `at`: whether a handler of
 * the system takes one of the files it opens up to there, which it asks
 * before its own formats; the chain then ends there, and the exec decides. */
bool taken_by_handler(image_chain &chain, size_t at)
{
    for (size_t i = 0; i <= at && i < chain.links.size(); i++) {
        image_link &link = chain.links[i];
        if (link.exec_refusal || link.read_errno || !S_ISREG(link.st.st_mode) ||
            !platform::format_handler_takes(link.path.c_str(), link.head, sizeof(link.head)))
            continue;
        link.handled = true;
        chain.links.resize(i + 1);
        chain.refusal = 0;
        chain.refused_at = i;
        chain.loader_refused = false;
        return true;
    }
    return false;
}

/* The file and its interpreters in turn, as the kernel opens them. */
void read_chain(const std::string &path, const char *dir, const struct stat *st, image_chain &chain)
{
    chain = image_chain();
    std::string next = path;
    for (size_t i = 0;; i++) {
        chain.links.emplace_back();
        image_link &link = chain.links.back();
        read_link(next, dir, link, i ? nullptr : st);
        chain.refused_at = i;
        if ((chain.refusal = link.exec_refusal))
            break;
        if (i > (size_t)kernel_script_depth) { /* opened, but one interpreter more than it follows */
            chain.refusal = ELOOP;
            break;
        }
        if (link.format == image_format::unread || !link.known)
            return; /* the exec decides */
        chain.relative_names |= !link.loader.empty() && link.loader[0] != '/';
        if ((chain.refusal = link.format_refusal)) {
            chain.loader_refused = link.loader_refused;
            break;
        }
        if (link.format != image_format::script)
            break;
        chain.relative_names |= link.interpreter[0] != '/';
        /* the kernel opens a relative name from the directory the program runs in */
        next = in_directory(link.interpreter, dir);
    }
    if (chain.refusal && taken_by_handler(chain, chain.refused_at))
        return; /* the exec decides */
    chain.complete = true;
}

} // namespace

void prime_image_reader(int fd, const struct stat &st)
{
    primed.valid = false;
    if (!S_ISREG(st.st_mode))
        return;
    ssize_t r;
    do
        r = pread(fd, primed.first, sizeof(primed.first), 0);
    while (r < 0 && errno == EINTR);
    if (r < 0)
        return;
    primed.got = (size_t)r;
    primed.st = st;
    primed.valid = true;
}

const image_link &image_chain::program() const
{
    for (const image_link &l : links)
        if (l.format != image_format::script)
            return l;
    return links.back();
}

const image_chain &read_image_chain(const std::string &path, const char *dir, const struct stat *st)
{
    /* made once and kept to the end: no work at exit */
    static struct kept_chain {
        image_chain chain;
        std::string path, dir;
        bool valid = false;
    } &last = *new kept_chain;
    std::string_view in = dir ? dir : "";
    struct stat now;
    if (last.valid && path == last.path && (in == last.dir || !last.chain.relative_names) &&
        !last.chain.file().lookup_errno && (st || stat(path.c_str(), &now) == 0) &&
        same_file(st ? *st : now, last.chain.file().st))
        return last.chain;
    read_chain(path, dir, st, last.chain);
    last.path = path;
    last.dir = in;
    last.valid = true;
    return last.chain;
}

bool gains_privileges(const image_chain &chain)
{
    const image_link &program = chain.program();
    if (program.lookup_errno || !S_ISREG(program.st.st_mode))
        return false;
    const struct stat &st = program.st;
    bool setid = ((st.st_mode & S_ISUID) && st.st_uid != geteuid()) ||
                 ((st.st_mode & S_ISGID) && (st.st_mode & S_IXGRP) && st.st_gid != getegid());
    bool caps = !setid && geteuid() != 0 && platform::file_grants_capabilities(program.path.c_str());
    if (!setid && !caps)
        return false;
    struct statvfs fs;
    if (statvfs(program.path.c_str(), &fs) == 0 && (fs.f_flag & ST_NOSUID))
        return false;
    return !platform::privileges_frozen();
}

} // namespace kivo
