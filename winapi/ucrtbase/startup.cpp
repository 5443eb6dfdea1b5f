/* The runtime's start-up: the wide argument vector and environment, built from
 * what the Unix side received (no wildcard expansion, ever); under the PE
 * runner, the argument vector is the split of the process's command line. */
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

#include <windows.h>
#include <winternl.h>

#include "internal/cmdline_split.h"
#include "internal/startup.h"
#include "base/text.h"

extern char **environ;

namespace {

int unix_argc;
char **unix_argv;
int wide_argc;
char16_t **wide_argv;
char16_t **wide_environ;
int app_type;

/* One block: the pointer array (count entries and a closing NULL), then the
 * strings of units units in all, terminators included, each written by
 * put(i, text), which returns where it stopped. NULL when memory runs out. */
template <class Put> char16_t **vector_block(size_t count, size_t units, Put put)
{
    size_t head = (count + 1) * sizeof(char16_t *);
    char *block = static_cast<char *>(malloc(head + units * sizeof(char16_t)));
    if (!block)
        return nullptr;
    char16_t **out = reinterpret_cast<char16_t **>(block);
    char16_t *text = reinterpret_cast<char16_t *>(block + head);
    for (size_t i = 0; i < count; i++) {
        out[i] = text;
        text = put(i, text);
        *text++ = 0;
    }
    out[count] = nullptr;
    return out;
}

/* The block of a Unix vector, converted to UTF-16. */
char16_t **convert_vector(char *const *vec, size_t count)
{
    /* Each string is measured once: the lengths of a short vector on the
     * stack, of a long one in one block (else measured again). */
    size_t stack[256];
    std::unique_ptr<size_t[]> heap(count > 256 ? new (std::nothrow) size_t[count] : nullptr);
    size_t *known = heap ? heap.get() : stack;
    const size_t remembered = heap ? count : count < 256 ? count : 256;
    size_t units = 0;
    for (size_t i = 0; i < count; i++) {
        size_t n = strlen(vec[i]);
        if (i < remembered)
            known[i] = n;
        units += n + 1; /* UTF-16 never needs more units than UTF-8 has bytes */
    }
    return vector_block(count, units, [&](size_t i, char16_t *text) {
        size_t n = i < remembered ? known[i] : strlen(vec[i]);
        return text + kivo::utf8_to_utf16(vec[i], n, text);
    });
}

/* The block of the split of a command line. */
char16_t **copy_vector(const std::vector<std::u16string> &args, size_t count)
{
    size_t units = 0;
    for (size_t i = 0; i < count; i++)
        units += args[i].size() + 1;
    return vector_block(count, units,
                        [&](size_t i, char16_t *text) { return std::copy(args[i].begin(), args[i].end(), text); });
}

/* The command line of the process parameters, which only the PE runner sets:
 * read to its terminator, as the runtime reads GetCommandLineW's answer. */
const char16_t *peb_command_line()
{
    const RTL_USER_PROCESS_PARAMETERS *params = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters;
    return params ? reinterpret_cast<const char16_t *>(params->CommandLine.Buffer) : nullptr;
}

} // namespace

namespace kivo {

namespace {
unsigned missing_standard; /* bit fd: started without it, /dev/null only holds its descriptor */
} // namespace

void standard_handle_missing(int fd)
{
    if (fd >= 0 && fd <= 2)
        missing_standard |= 1u << fd;
}

unsigned missing_standard_handles() { return missing_standard; }

void set_unix_arguments(int argc, char **argv)
{
    unix_argc = argc;
    unix_argv = argv;
}

int app_type() { return ::app_type; }

const char *unix_program_name() { return unix_argc > 0 ? unix_argv[0] : nullptr; }

} // namespace kivo

extern "C" {

int __cdecl _configure_wide_argv(int mode)
{
    if (mode < 0 || mode > 2)
        return EINVAL;
    char16_t **vec;
    size_t count;
    if (const char16_t *line = peb_command_line()) {
        std::vector<std::u16string> args = kivo::split_command_line(line);
        count = mode == 0 ? 0 : args.size();
        vec = copy_vector(args, count);
    } else {
        count = mode == 0 || !unix_argv ? 0 : (size_t)unix_argc;
        vec = convert_vector(unix_argv, count);
    }
    if (!vec)
        return ENOMEM;
    free(wide_argv);
    wide_argv = vec;
    wide_argc = (int)count;
    return 0;
}

int *__p___argc(void) { return &wide_argc; }

char16_t ***__p___wargv(void) { return &wide_argv; }

int __cdecl _initialize_wide_environment(void)
{
    size_t count = 0;
    if (environ)
        while (environ[count])
            count++;
    char16_t **vec = convert_vector(environ, count);
    if (!vec)
        return -1;
    free(wide_environ);
    wide_environ = vec;
    return 0;
}

WCHAR **__cdecl _get_initial_wide_environment(void)
{
    if (!wide_environ)
        _initialize_wide_environment();
    return wide_environ;
}

void __cdecl _set_app_type(int type) { app_type = type; }

} // extern "C"
