/* Opening documents, directories and URLs with desktop applications: a plan
 * made with GIO (which application takes which document, and the instances
 * their Exec lines give), then carried out by the layer itself, so that every
 * instance is our own child, wherever the plan was made. */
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
    std::vector<document> documents; /* at least one */
    std::string desktop_id; /* the application for all of them ("x" or "x.desktop"); empty: each its default */
    std::string directory;  /* the applications' working directory; empty: as the desktop file says */
    bool want_process = false; /* the caller waits: spawn, never activate over D-Bus */
};

/* One process to start: an application with its share of the documents. */
struct planned_instance {
    std::vector<std::string> argv; /* as the Exec line gives it; argv[0] is found along the Unix PATH */
    std::string directory;         /* empty: ours */
    bool in_terminal = false;      /* Terminal=true: a console of its own (terminal_app.cpp) */
    std::string title;             /* then the window's caption: the application's name */
    size_t first_document = 0;     /* the index of its first document: the order of the exit codes */
};

struct open_plan {
    std::vector<planned_instance> instances; /* in the order of their first documents */
};

/* With GIO (gio_open.cpp; in a static program, run by its documents helper):
 * each document's application (the named one, else the default for its URL
 * scheme or content type, as gio open chooses it), the documents grouped by
 * application in their order, and each application's instances: one for its
 * group when its Exec line takes a list (%F, %U), else one a document. An
 * application activated over D-Bus (a caller that does not wait, a session
 * bus to ask) is activated here and leaves no instance. False with the last
 * error, and nothing started: ERROR_NO_ASSOCIATION when a document has no
 * application or GIO cannot be loaded, ERROR_FILE_NOT_FOUND for a file: URL of
 * no file, ERROR_BAD_FORMAT for an Exec line that cannot be split. */
bool plan_opening(const open_request &request, open_plan &plan);

/* Starts the instances in order (every program is looked for before the
 * first starts): TRUE with *process a waitable handle when want_process is
 * set and something was started (else NULL), for several instances one
 * handle for them all, which ends with the last and whose exit code is the
 * first non-zero one in the order of the documents. FALSE with the last error
 * of the instance that could not be started. */
BOOL carry_out(const open_plan &plan, bool want_process, HANDLE *process);

/* The documents helper's answer, as it travels between the two (the same
 * bytes for a 32-bit and a 64-bit side): an error code, 0 when a plan follows. */
std::string encode_answer(DWORD error, const open_plan &plan);
/* False for bytes that are no whole answer. */
bool decode_answer(const std::string &bytes, DWORD &error, open_plan &plan);

/* The plan, where this program makes it: with GIO in its own process
 * (gio_in_process.cpp), or in a static program from the documents helper
 * (handover.cpp). As plan_opening. */
bool plan_here(const open_request &request, open_plan &plan);

/* plan_here and carry_out in one: what ShellExecuteExW calls (open_plan.cpp). */
BOOL open_with_application(const open_request &request, HANDLE *process);

} // namespace kivo

#endif
