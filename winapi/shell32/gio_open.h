/* Opening a document, a directory or a URL with a desktop application. */
#ifndef KIVO_SHELL32_GIO_OPEN_H
#define KIVO_SHELL32_GIO_OPEN_H

#include <string>

#include <windows.h>

namespace kivo {

struct open_request {
    std::string target;    /* the Unix path of an existing file or directory, or a URL */
    bool is_url = false;
    std::string desktop_id; /* the application to use ("x" or "x.desktop"); empty: the default one */
    std::string directory;  /* the application's working directory; empty: as the desktop file says */
    bool want_process = false; /* the caller waits: spawn, never activate over D-Bus */
};

/* Chooses the application (the named one, or the default for the target's
 * content type or URL scheme) and launches it with the target. TRUE with
 * *process a waitable handle when want_process was set and a process was
 * spawned (else NULL); FALSE with the last error: ERROR_NO_ASSOCIATION when
 * there is no application or GIO cannot be loaded, the mapped spawn error when
 * the application cannot be started. */
BOOL open_with_application(const open_request &request, HANDLE *process);

} // namespace kivo

#endif
