/* PE images in CreateProcessW: Linux cannot execute them, the PE runner
 * (programs/perun) can. A 32-bit x86 image is executed as the runner, given the
 * image and the exact command line; the runner refuses an image it cannot run
 * (exit code 126), as a Windows loader would fail in a started process. The
 * runner is found beside the running program (the build tree) or in
 * ../libexec/kivo (an installation); without it, CreateProcessW fails with
 * error_no_pe_runner, whose text says how to get it. */
#include <unistd.h>

#include "internal/own_program.h"
#include "internal/pe_runner.h"
#include "base/text.h"
#include "internal/binarytype.h"
#include "internal/relay.h"

KIVO_DEFAULT_DEBUG_CHANNEL(process);

namespace kivo {

static bool find_runner(std::string &runner)
{
    std::string self;
    if (!own_program_file(self))
        return false;
    std::string dir = self.substr(0, self.rfind('/') + 1);
    for (const char *where : {"perun", "../libexec/kivo/perun"}) {
        runner = dir + where;
        if (!access(runner.c_str(), X_OK))
            return true;
    }
    return false;
}

/* A piece of a long command line ends before start + at most units units,
 * never inside a surrogate pair nor before the escape of a byte that UTF-8
 * would join to the one before it: converted one by one, the pieces give the
 * bytes the whole line would. */
static size_t piece_end(std::u16string_view line, size_t start, size_t units)
{
    size_t end = line.size() - start <= units ? line.size() : start + units;
    for (int back = 0; back < 3 && end < line.size() && end > start + 1 && line[end] >= 0xdc00 && line[end] <= 0xdfff;
         back++)
        end--;
    return end;
}

bool route_pe_image(std::vector<char *> &argv, std::vector<std::string> &storage, const char16_t *command_line)
{
    image_info info;
    if (!probe_image(argv[0], nullptr, info) || !info.pe || info.machine != IMAGE_FILE_MACHINE_I386)
        return true; /* executed as it is; an error is the exec's to report */
    std::string runner;
    if (!find_runner(runner)) {
        ERR("no PE runner (perun) beside this program, nor in ../libexec/kivo, to run %s\n", argv[0]);
        SetLastError(error_no_pe_runner);
        return false;
    }
    TRACE("running %s in %s\n", argv[0], runner.c_str());
    /* The line goes in pieces, each an argument of its own: the kernel takes
     * no single argument past 128 KiB, and a line is as long as a native
     * child's arguments together. 32768 units are at most 96 KiB of UTF-8. */
    storage = {runner};
    std::u16string_view line(command_line);
    size_t at = 0;
    do {
        size_t end = piece_end(line, at, 32768);
        storage.push_back("--command-line");
        storage.push_back(utf16_to_utf8(line.substr(at, end - at)));
        at = end;
    } while (at < line.size());
    storage.push_back("--");
    storage.push_back(argv[0]);
    argv.clear();
    for (std::string &word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return true;
}

} // namespace kivo
