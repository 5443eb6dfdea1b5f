/* PE images in CreateProcessW: Linux cannot execute them, the PE runner
 * (tools/perun) can. A 32-bit x86 image is executed as the runner, given the
 * image and the exact command line; the runner refuses an image it cannot run
 * (exit code 126), as a Windows loader would fail in a started process. The
 * runner is found beside the running program (the build tree) or in
 * ../libexec/kivo (an installation). */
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

bool route_pe_image(std::vector<char *> &argv, std::vector<std::string> &storage, const char16_t *command_line)
{
    image_info info;
    if (!probe_image(argv[0], info) || !info.pe || info.machine != IMAGE_FILE_MACHINE_I386)
        return true; /* executed as it is; an error is the exec's to report */
    std::string runner;
    if (!find_runner(runner)) {
        WARN("no PE runner beside this program to run %s\n", argv[0]);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return false;
    }
    TRACE("running %s in %s\n", argv[0], runner.c_str());
    storage = {runner, "--command-line", utf16_to_utf8(command_line), "--", argv[0]};
    argv.clear();
    for (std::string &word : storage)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    return true;
}

} // namespace kivo
