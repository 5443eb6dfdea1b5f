/* Ctrl+C handling: the terminal's SIGINT. Ignoring it (a NULL routine) is
 * supported, and as on Windows children started afterwards inherit it (an
 * ignored signal stays ignored across exec). Handler routines are refused
 * with ERROR_CALL_NOT_IMPLEMENTED: Windows runs them on a thread of their own,
 * and running arbitrary code inside a signal handler would not be safe.
 * Relay trace: channel "console". */
#include <signal.h>

#include "base/error.h"
#include "kivo/debug.h"

KIVO_DEFAULT_DEBUG_CHANNEL(console);

/* (NULL, TRUE): SIGINT ignored; (NULL, FALSE): its default action restored. */
extern "C" BOOL WINAPI SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL Add)
{
    TRACE("(%p, %d)\n", HandlerRoutine, Add);
    if (HandlerRoutine) {
        FIXME("handler routines not supported\n");
        SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
        return FALSE;
    }
    struct sigaction sa = {};
    sa.sa_handler = Add ? SIG_IGN : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGINT, &sa, nullptr)) {
        kivo::set_error_from_errno();
        return FALSE;
    }
    return TRUE;
}
