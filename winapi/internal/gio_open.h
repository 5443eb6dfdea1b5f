/* Opening documents, directories and URLs with a desktop application. */
#ifndef KIVO_INTERNAL_GIO_OPEN_H
#define KIVO_INTERNAL_GIO_OPEN_H

#include <string>
#include <vector>

#include <windows.h>

namespace kivo {

struct document {
    std::string target; /* the Unix path of an existing file or directory, or a URL */
    bool is_url = false;
};

struct open_request {
    std::vector<document> documents; /* at least one; the first chooses the application */
    std::string desktop_id; /* the application to use ("x" or "x.desktop"); empty: the default one */
    std::string directory;  /* the application's working directory; empty: as the desktop file says */
    bool want_process = false; /* the caller waits: spawn, never activate over D-Bus */
};

/* Chooses the application (the named one, or the default for the first
 * document's content type or URL scheme) and launches it with all the
 * documents, in order: in one instance when its Exec line takes a list (%F,
 * %U), else in one instance a document. TRUE with *process a waitable handle
 * when want_process was set and a process was spawned (else NULL): for
 * several instances one handle for them all, which ends with the last and
 * whose exit code is the first non-zero one in the order of the documents.
 * FALSE with the last error: ERROR_NO_ASSOCIATION when there is no
 * application or GIO cannot be loaded, ERROR_FILE_NOT_FOUND for a file: URL
 * of no file, the mapped spawn error when the application cannot be started. */
BOOL open_with_application(const open_request &request, HANDLE *process);

} // namespace kivo

#endif
