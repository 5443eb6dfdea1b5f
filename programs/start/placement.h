/* Where the program runs: the CPUs and the NUMA node of /affinity and /node,
 * read where the program is started, since only a start can apply them. */
#ifndef START_PLACEMENT_H
#define START_PLACEMENT_H

#include <windows.h>

/* What opts.affinity and opts.node ask for. */
struct placement {
    BOOL placed;           /* either was given */
    GROUP_AFFINITY cpus;   /* the CPUs: the mask, the node's that start runs on, or the mask's
                              within the node's */
    BOOL has_node;
    USHORT node;
};

/* Reads opts.affinity (a hexadecimal mask, 0x optional, bit n for CPU n) and
 * opts.node (a decimal node number) into where; with both, the mask numbers
 * the node's CPUs from 0. where->placed is FALSE, and no platform call is
 * made, when neither was given. Never returns when they cannot be honoured (a
 * mask that is no number, is 0 or wider than KAFFINITY; a node that is no
 * number or that the machine lacks; a mask of no CPU of the node):
 * fatal_string_error(STRING_EXECFAIL, ERROR_INVALID_PARAMETER, opts.sei.lpFile),
 * after a hint that says why. */
void settle_placement(struct placement *where);

/* The direct route: how many attributes carry where (0, 1 or 2), and adding
 * them to a list made for them (PROC_THREAD_ATTRIBUTE_GROUP_AFFINITY, and
 * _PREFERRED_NODE for a node), as Windows takes them. where must outlive the
 * list. */
DWORD placement_attributes(const struct placement *where);
void add_placement_attributes(LPPROC_THREAD_ATTRIBUTE_LIST list, struct placement *where);

/* The shell route, which has no start-up record: the launcher keeps itself to
 * where's CPUs, which whatever the shell starts for it inherits (no memory
 * node: only a start-up record carries that). Never returns when the system
 * refuses: fatal_string_error(STRING_EXECFAIL, the last error, opts.sei.lpFile),
 * after a hint. */
void place_the_launcher(const struct placement *where);

/* After CreateProcessW failed with error for a placed program: the hint that
 * says which CPUs could have been given. */
void hint_placement_failure(const struct placement *where, DWORD error);

#endif
