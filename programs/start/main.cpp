/* The launcher's run: the options, then the start of the target. */
#include "launch.h"
#include "options.h"
#include "settings.h"

/* Called by the entry point with the wide argument vector (closed by a NULL
 * entry). Never returns: every road ends in ExitProcess, with 0 after a start
 * without waiting, the child's exit code after a wait, or 1 after the help
 * text or a fatal report. */
int wmain(int argc, WCHAR *argv[])
{
    DWORD binary_type;

    parse_command_line(argc, argv);

    /* An executable is created directly; anything else goes to the shell. */
    if (GetBinaryTypeW(opts.sei.lpFile, &binary_type))
        create_process_directly();
    else
        shell_execute_with_retry();
    wait_if_asked_and_exit();
}
