/* The Unix side of process start-up: main() hands its argv to the runtime. */
#ifndef KIVO_INTERNAL_STARTUP_H
#define KIVO_INTERNAL_STARTUP_H

namespace kivo {

void set_unix_arguments(int argc, char **argv);

/* The argv[0] the system gave the process (NULL before set_unix_arguments). */
const char *unix_program_name();

/* The process was started without standard descriptor fd (0 to 2), whose place /dev/null holds:
 * GetStdHandle gives NULL for it, as for a process started without that handle. */
void standard_handle_missing(int fd);

/* Those descriptors, bit fd set for each: the programs we start go without them too. */
unsigned missing_standard_handles();

/* What the entry point told _set_app_type (1 console, 2 GUI; 0 before). */
int app_type();

} // namespace kivo

#endif
