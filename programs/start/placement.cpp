/* /affinity and /node: read into the CPUs and the node of the program, checked
 * against the machine, and handed to the route that starts it. */
#include <string.h>

#include "messages.h"
#include "placement.h"
#include "settings.h"

KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

#define MASK_BITS (8 * sizeof(KAFFINITY))

/* The hexadecimal number of text (0x or 0X optional); FALSE for anything
 * else, or one wider than a KAFFINITY. */
static BOOL read_mask(const WCHAR *text, KAFFINITY *mask)
{
    ULONGLONG value = 0;
    int digits = 0;

    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    for (; *text; text++, digits++) {
        WCHAR c = *text;
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f')
            digit = (c | 0x20) - 'a' + 10;
        else
            return FALSE;
        if (value >> (MASK_BITS - 4))
            return FALSE;
        value = value << 4 | digit;
    }
    *mask = (KAFFINITY)value;
    return digits > 0;
}

/* The decimal number of text, up to 65535; FALSE for anything else. */
static BOOL read_node(const WCHAR *text, USHORT *node)
{
    unsigned value = 0;

    if (!*text)
        return FALSE;
    for (; *text; text++) {
        if (*text < '0' || *text > '9')
            return FALSE;
        value = value * 10 + (*text - '0');
        if (value > 0xffff)
            return FALSE;
    }
    *node = (USHORT)value;
    return TRUE;
}

static unsigned count_cpus(KAFFINITY mask)
{
    unsigned n = 0;
    for (; mask; mask &= mask - 1)
        n++;
    return n;
}

/* The CPUs of cpus that the bits of relative number, from the lowest on. */
static KAFFINITY within(KAFFINITY cpus, KAFFINITY relative)
{
    KAFFINITY result = 0;
    unsigned k = 0;

    for (unsigned bit = 0; bit < MASK_BITS; bit++)
        if (cpus >> bit & 1) {
            if (k < MASK_BITS && relative >> k & 1)
                result |= (KAFFINITY)1 << bit;
            k++;
        }
    return result;
}

[[noreturn]] static void refuse(void)
{
    fatal_string_error(STRING_EXECFAIL, ERROR_INVALID_PARAMETER, opts.sei.lpFile);
}

static unsigned long highest_node(void)
{
    ULONG highest = 0;
    GetNumaHighestNodeNumber(&highest);
    return highest;
}

void settle_placement(struct placement *where)
{
    KAFFINITY mask = 0;

    memset(where, 0, sizeof(*where));
    if (!opts.affinity && !opts.node)
        return;
    where->placed = TRUE;
    if (opts.affinity && !read_mask(opts.affinity, &mask)) {
        HINT("%s is no affinity mask: a hexadecimal number of at most %u bits, as taskset takes it (3: CPUs 0 and 1)\n",
             kivo_dbgstr_w(opts.affinity), (unsigned)MASK_BITS);
        refuse();
    }
    if (opts.affinity && !mask) {
        HINT("the affinity mask %s names no CPU: bit n is CPU n (3: CPUs 0 and 1)\n", kivo_dbgstr_w(opts.affinity));
        refuse();
    }
    where->cpus.Mask = mask;
    if (!opts.node)
        return;

    if (!read_node(opts.node, &where->node)) {
        HINT("%s is no NUMA node: a decimal number, 0 to %lu here\n", kivo_dbgstr_w(opts.node), highest_node());
        refuse();
    }
    where->has_node = TRUE;
    GROUP_AFFINITY node_cpus;
    if (!GetNumaNodeProcessorMaskEx(where->node, &node_cpus)) {
        HINT("this machine has no NUMA node %u: its nodes are 0 to %lu\n", where->node, highest_node());
        refuse();
    }
    where->cpus = node_cpus;
    if (opts.affinity) {
        where->cpus.Mask = within(node_cpus.Mask, mask);
    } else {
        /* Those of the node's CPUs that we may run on (a container, a cgroup may narrow them). */
        DWORD_PTR own, system;
        if (GetProcessAffinityMask(GetCurrentProcess(), &own, &system))
            where->cpus.Mask &= own;
    }
    if (!where->cpus.Mask) {
        if (opts.affinity)
            HINT("the affinity mask %s names no CPU of NUMA node %u: with /node it numbers the node's %u CPUs from 0\n",
                 kivo_dbgstr_w(opts.affinity), where->node, count_cpus(node_cpus.Mask));
        else
            HINT("NUMA node %u has no CPU that start may run a program on\n", where->node);
        refuse();
    }
}

DWORD placement_attributes(const struct placement *where)
{
    return where->placed ? (where->has_node ? 2 : 1) : 0;
}

void add_placement_attributes(LPPROC_THREAD_ATTRIBUTE_LIST list, struct placement *where)
{
    if (!where->placed)
        return;
    /* A result not examined is a list without the attribute, which CreateProcessW
     * starts the program without: the trace says what was asked for. */
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_GROUP_AFFINITY, &where->cpus, sizeof(where->cpus), NULL,
                              NULL);
    if (where->has_node)
        UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_PREFERRED_NODE, &where->node, sizeof(where->node),
                                  NULL, NULL);
    if (where->has_node)
        TRACE("the program runs on the CPUs of mask 0x%llx, its memory from NUMA node %u first\n",
              (unsigned long long)where->cpus.Mask, where->node);
    else
        TRACE("the program runs on the CPUs of mask 0x%llx\n", (unsigned long long)where->cpus.Mask);
}

void hint_placement_failure(const struct placement *where, DWORD error)
{
    DWORD_PTR own = 0, system = 0;

    if (!where->placed)
        return;
    if (error == ERROR_NOT_SUPPORTED) {
        HINT("this system cannot keep a program to some of its CPUs: start it without /affinity and /node\n");
    } else if (error == ERROR_INVALID_PARAMETER && ERR_ON(start) &&
               GetProcessAffinityMask(GetCurrentProcess(), &own, &system)) {
        HINT("the CPUs of mask 0x%llx are not all among those start may run on, mask 0x%llx\n",
             (unsigned long long)where->cpus.Mask, (unsigned long long)own);
    }
}

void place_the_launcher(const struct placement *where)
{
    if (!where->placed)
        return;
    if (!SetProcessAffinityMask(GetCurrentProcess(), where->cpus.Mask)) {
        DWORD error = GetLastError();
        hint_placement_failure(where, error);
        fatal_string_error(STRING_EXECFAIL, error, opts.sei.lpFile);
    }
    TRACE("what the shell starts runs on the CPUs of mask 0x%llx, which it takes from start\n",
          (unsigned long long)where->cpus.Mask);
}

void say_where_the_shell_placed(const struct placement *where)
{
    /* One node: its memory is all there is, and nothing was lost. */
    if (where->has_node && ERR_ON(start) && highest_node() > 0)
        ERR("what the shell started runs on the CPUs of NUMA node %u, its memory where the system puts it: only a "
            "program started directly takes its memory from the node first\n",
            where->node);
}
