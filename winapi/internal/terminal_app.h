/* Desktop applications that run in a terminal (Terminal=true): started as a
 * console program of their own, by the same route as CreateProcessW's new
 * console. */
#ifndef KIVO_INTERNAL_TERMINAL_APP_H
#define KIVO_INTERNAL_TERMINAL_APP_H

#include <string>
#include <vector>

#include "internal/gio_loader.h"
#include "internal/gio_open.h"

namespace kivo {

/* Runs app (its reference is taken over) with the request's documents, as
 * uris name them (one instance for all when its Exec line takes a list, else
 * one a document): in a new terminal window where the desktop has one, else
 * in our terminal. TRUE with *process as open_with_application gives it;
 * FALSE with the last error: error_no_terminal when there is neither,
 * ERROR_BAD_FORMAT for an Exec line that cannot be split, the start's error
 * otherwise. */
BOOL open_in_terminal(const gio_api &gio, GDesktopAppInfo *app, const open_request &request,
                      const std::vector<std::string> &uris, HANDLE *process);

} // namespace kivo

#endif
