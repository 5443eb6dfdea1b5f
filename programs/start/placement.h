/* Where the program runs: the CPUs and the NUMA node of /affinity and /node,
 * read where the program is started, since only a start can apply them. */
#ifndef START_PLACEMENT_H
#define START_PLACEMENT_H

#include <windows.h>

/* What opts.affinity and opts.node ask for. */
struct placement {
    BOOL placed;           /* either was given */
    GROUP_AFFINITY cpus;   /* the mask, the node's CPUs that start may run on, or the mask's
                              CPUs numbered within the node's */
    BOOL has_node;
    USHORT node;
};

/* Reads opts.affinity and opts.node into where, checked against the machine;
 * no platform call when neither was given. Never returns when they cannot be
 * honoured: fatal_string_error(STRING_EXECFAIL, ERROR_INVALID_PARAMETER,
 * opts.sei.lpFile), after a hint that says why. */
void settle_placement(struct placement *where);

/* The direct route: how many attributes carry where (0, 1 or 2), and adding
 * them to a list made for them. where must outlive the list. */
DWORD placement_attributes(const struct placement *where);
void add_placement_attributes(LPPROC_THREAD_ATTRIBUTE_LIST list, struct placement *where);

/* The shell route: the launcher keeps itself to where's CPUs, which what the
 * shell starts inherits. Never returns when the system refuses:
 * fatal_string_error(STRING_EXECFAIL, the last error, opts.sei.lpFile). */
void place_the_launcher(const struct placement *where);

/* After the shell started what it was asked to, on a machine of several
 * nodes: the err line that says the node's memory could not be asked for. */
void say_where_the_shell_placed(const struct placement *where);

/* After a placed start failed with error: the hint that says which CPUs
 * could have been given. */
void hint_placement_failure(const struct placement *where, DWORD error);

#endif
