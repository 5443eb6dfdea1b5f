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
    std::string target; /* the Unix path of an existing file or directory, or a URL (a file: URL for its file) */
    bool is_url = false;
};

struct open_request {
    std::vector<document> documents; /* at least one */
    std::string desktop_id; /* the application for all of them ("x" or "x.desktop"); empty: each its default */
    std::string directory;  /* the working directory of an application that declares none (Path=); empty: ours */
    bool want_process = false; /* the caller waits: spawn, never activate over D-Bus */
};

/* One process to start: an application with its share of the documents. */
struct planned_instance {
    std::vector<std::string> argv; /* as the Exec line gives it; argv[0] is found along the Unix PATH */
    std::string directory;         /* empty: ours */
    bool in_terminal = false;      /* Terminal=true: a console of its own (terminal_app.cpp) */
    std::string title;             /* then the window's caption: the application's name */
    size_t first_document = 0;     /* the index of its first document: the order of the exit codes */
    /* for the line that says why it cannot start: its first document as the
     * user named it, that document's type, the application's desktop id */
    std::string document, type, application;
};

struct open_plan {
    std::vector<planned_instance> instances; /* in the order of their first documents */
    /* Why there is no plan, or why it cannot be carried out, in words for
     * the user (the document, its type, the fix); empty: nothing to say. */
    std::string failure;
};

/* With GIO (gio_open.cpp; in a static program, run by its documents helper):
 * each document's application (the named one, else the default for its URL
 * scheme or content type, as gio open chooses it: a default for file: URLs
 * takes every local file), the documents grouped by application in their
 * order, and each application's instances: one for its group when its Exec
 * line takes a list (%F, %U), else one a document. An application activated
 * over D-Bus (a caller that does not wait, a session bus to ask) is activated
 * here, once every instance is known to start, its answer awaited, and leaves
 * no instance. False with the last error and plan.failure, and nothing
 * started: ERROR_NO_ASSOCIATION when a document has no application or GIO
 * cannot be loaded, ERROR_FILE_NOT_FOUND for a file: URL of no file,
 * ERROR_BAD_FORMAT for an Exec line that cannot be split, ERROR_DDE_FAIL or
 * ERROR_TIMEOUT for an activation refused or not answered, what
 * instances_can_start says. */
bool plan_opening(const open_request &request, open_plan &plan);

/* Whether every instance can start, known before any does: its program
 * found, executable as the exec would find it, its directory a directory.
 * False with the last error (as CreateProcessW would give it) and
 * plan.failure naming the document, its type, the application and why. */
bool instances_can_start(open_plan &plan);

/* Starts the instances in order once instances_can_start holds; should one
 * fail still, the ones before it end without having run anything. TRUE with
 * *process a waitable handle when want_process is set and something was
 * started (else NULL), for several instances one handle for them all, which
 * ends with the last and whose exit code is the first non-zero one in the
 * order of the documents. FALSE with the last error and plan.failure. */
BOOL carry_out(open_plan &plan, bool want_process, HANDLE *process);

/* The documents helper's answer, as it travels between the two (the same
 * bytes for a 32-bit and a 64-bit side): an error code, then the plan, or
 * its failure when the code is not 0. */
std::string encode_answer(DWORD error, const open_plan &plan);
/* False for bytes that are no whole answer. */
bool decode_answer(const std::string &bytes, DWORD &error, open_plan &plan);

/* The plan, where this program makes it: with GIO in its own process
 * (gio_in_process.cpp), or in a static program from the documents helper
 * (handover.cpp). As plan_opening. */
bool plan_here(const open_request &request, open_plan &plan);

/* plan_here and carry_out in one: what ShellExecuteExW calls (open_plan.cpp).
 * FALSE with the last error and, where there is one, why in failure. */
BOOL open_with_application(const open_request &request, HANDLE *process, std::string &failure);

/* A name as the lines for the user show it: as the debug channels render a
 * wide string (L"..." with \n, \", \\ and \xxxx escapes, a byte that is
 * no UTF-8 as its \dcxx; a long one cut, with "..."). */
std::string shown_name(const std::string &utf8);

} // namespace kivo

#endif
