/* The checks execve makes before it commits, made beforehand, in the order it
 * makes them: the file is one it may open for the exec, the arguments and the
 * environment fit the kernel's limits, then each format in turn: an ELF image
 * of a machine it runs with a loader it can use, or a #! script whose
 * interpreter is the next file to open (its name, its argument and the
 * script's own name join the arguments, and must fit too), at most as many as
 * the kernel follows. A file that a handler of the system takes (binfmt_misc)
 * is left to the exec, and so is one we may not read. */
#include "internal/exec_check.h"

#include <errno.h>
#include <string.h>
#include <sys/resource.h>

#include <string>

#include "base/error.h"
#include "base/platform/platform.h"
#include "internal/file.h"
#include "internal/image_reader.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

namespace {

/* The room execve gives the strings of the arguments and the environment
 * (bprm_stack_limits): a quarter of the stack limit, at most 6 MiB, at least
 * 128 KiB, less a pointer to each of them. */
struct argument_room {
    unsigned long long left = 0;
    bool over = false;

    argument_room(char *const argv[], char *const envp[])
    {
        struct rlimit stack;
        unsigned long long limit = 6ULL << 20;
        if (getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur / 4 < limit)
            limit = stack.rlim_cur / 4;
        if (limit < 128 * 1024)
            limit = 128 * 1024;
        unsigned long long argc = 0, envc = 0;
        for (char *const *s = argv; s && *s; s++)
            argc++;
        for (char *const *s = envp; s && *s; s++)
            envc++;
        unsigned long long pointers = ((argc ? argc : 1) + envc) * platform::exec_pointer_size();
        over = limit <= pointers;
        left = over ? 0 : limit - pointers;
    }
    /* One string copied in (its NUL included): false once they do not fit. */
    bool take(size_t length)
    {
        size_t n = length + 1;
        if (n > kernel_string_max || n > left)
            over = true;
        else
            left -= n;
        return !over;
    }
    void give_back(size_t length) { left += length + 1; }
};

/* The strings execve copies first: the file's name, the environment, the arguments. */
bool arguments_fit(argument_room &room, const char *path, char *const argv[], char *const envp[])
{
    if (room.over || !room.take(strlen(path)))
        return false;
    for (char *const *list : {envp, argv})
        for (char *const *s = list; s && *s; s++)
            if (!room.take(strlen(*s)))
                return false;
    return true;
}

/* A name as the err line shows it: what a terminal would hide, escaped. */
std::string shown(const std::string &name)
{
    std::string out;
    for (unsigned char c : name) {
        if (c == '\r')
            out += "\\r";
        else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        } else
            out += (char)c;
    }
    return out;
}

/* What is wrong with the program that runs a file, in words: the script or
 * image and its interpreter or loader, and the likeliest cause. */
std::string interpreter_refusal(const image_chain &chain)
{
    const image_link &link = chain.links[chain.refused_at];
    bool loader = chain.loader_refused;
    const image_link &of = loader ? link : chain.links[chain.refused_at - 1];
    const std::string &name = loader ? link.loader : of.interpreter;
    const std::string what = loader ? "loader " : "interpreter ";
    if (chain.refusal == ELOOP && !link.exec_refusal)
        return chain.file().path + " is run by more than " + std::to_string(kernel_script_depth) +
               " scripts in turn, which the kernel does not follow";
    if (chain.refusal == ENOENT && !name.empty() && name.back() == '\r')
        return "the interpreter " + shown(name) + " of " + of.path +
               " is missing: the script has Windows line ends: convert it with `sed -i 's/\\r$//'` or `dos2unix`";
    if (chain.refusal == ENOENT || chain.refusal == ENOTDIR)
        return "the " + what + shown(name) + " of " + of.path + " is missing";
    if (chain.refusal == EIO || chain.refusal == ELIBBAD)
        return "the loader " + shown(name) + " of " + of.path + " is not a program of this machine";
    return "the " + what + shown(name) + " of " + of.path + " cannot be executed: " + exec_failure_cause(chain.refusal);
}

/* CreateProcessW's error for a refusal: a missing file is not found (its
 * directory, or itself), a missing or unusable interpreter is a bad format. */
DWORD error_of(const image_chain &chain, int refusal, const char *path)
{
    bool of_interpreter = chain.refused_at > 0 || chain.loader_refused;
    if (refusal == E2BIG) /* the kernel's limit on arguments, not the file's name */
        return ERROR_FILENAME_EXCED_RANGE;
    if (of_interpreter && (refusal == ENOENT || refusal == ENOTDIR || refusal == EIO || refusal == ELIBBAD))
        return ERROR_BAD_EXE_FORMAT;
    if (refusal == EIO) /* what names the loader cannot be read */
        return ERROR_BAD_EXE_FORMAT;
    if (refusal == ENOENT || refusal == ENOTDIR)
        return set_path_error(refusal, path);
    return win_error_from_errno(refusal);
}

} // namespace

const char *exec_failure_cause(int err)
{
    switch (err) {
    case ETXTBSY: return "it is open for writing (text file busy)";
    case E2BIG: return "its arguments and environment are more than the kernel takes";
    case ENOEXEC: return "it is of no format that this system runs";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOENT: return "it, or the interpreter it names, is missing";
    case ELOOP: return "it is run by more interpreters in turn than the kernel follows";
    case EIO:
    case ELIBBAD: return "its loader is not a program of this machine";
    case ENOMEM: return "not enough memory";
    default: return strerror(err);
    }
}

exec_outlook check_exec(const char *path, char *const argv[], char *const envp[], const char *dir,
                        refusal_said said)
{
    exec_outlook out;
    const image_chain &chain = read_image_chain(path, dir);
    argument_room room(argv, envp);
    /* the file is opened first, then the arguments are copied, then the formats look at it in turn */
    int refusal = 0;
    const char *argv0 = argv && argv[0] ? argv[0] : "", *interp = path;
    for (size_t i = 0; i < chain.links.size() && !refusal; i++) {
        const image_link &link = chain.links[i];
        bool refused_here = chain.refusal && i == chain.refused_at;
        bool at_open = refused_here && (link.exec_refusal || chain.refusal == ELOOP);
        if (at_open)
            refusal = chain.refusal;
        else if (i == 0 && !arguments_fit(room, path, argv, envp))
            refusal = E2BIG;
        else if (refused_here)
            refusal = chain.refusal;
        else if (link.format == image_format::script && !link.handled) {
            /* load_script: argv[0] out; the script's name, the line's argument and the interpreter's name in */
            room.give_back(strlen(argv0));
            if (!room.take(strlen(interp)) || (!link.argument.empty() && !room.take(link.argument.size())) ||
                !room.take(link.interpreter.size()))
                refusal = E2BIG;
            argv0 = interp = link.interpreter.c_str();
        }
    }
    if (refusal) {
        out.refusal = refusal;
        out.error = error_of(chain, refusal, path);
        if (refusal == chain.refusal && (chain.refused_at > 0 || chain.loader_refused)) {
            out.reason = interpreter_refusal(chain);
            if (said == refusal_said::on_err_line)
                ERR("%s\n", out.reason.c_str());
        }
        return out;
    }
    out.privileged = gains_privileges(chain);
    return out;
}

} // namespace kivo
