/* Desktop applications that run in a terminal (Terminal=true): started as a
 * console program of their own, by the same route as CreateProcessW's new
 * console. */
#ifndef KIVO_INTERNAL_TERMINAL_APP_H
#define KIVO_INTERNAL_TERMINAL_APP_H

#include <string>
#include <vector>

#include <windows.h>

#include "internal/console_route.h"

namespace kivo {

/* Runs one instance (argv as its Exec line gives it, argv[0] found along the
 * Unix PATH unless it holds a slash) in a new terminal window where the
 * desktop has one, else in our terminal. TRUE with *process its handle; FALSE
 * with the last error: ERROR_FILE_NOT_FOUND for a program that is not found,
 * error_no_terminal when there is neither a window nor our terminal, the
 * start's error otherwise. */
BOOL start_instance(std::vector<std::string> &argv, const std::string &directory, const console_look &look,
                    HANDLE *process);

} // namespace kivo

#endif
