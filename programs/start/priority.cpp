/* Priority classes: which one the options ask for, and where a program could
 * not have it (a class above what the user may set runs the program at the
 * nearest nice value allowed). */
#include "messages.h"
#include "priority.h"
#include "settings.h"

KIVO_USE_DEFAULT_DEBUG_CHANNEL(start);

static const struct priority_row {
    DWORD value;
    const char *name;
    int nice;
} priority_rows[] = {
#define PRIORITY(value, name, nice) {value, name, nice},
#include "options.def"
};

static const struct priority_row *row_of_class(DWORD value)
{
    for (const auto &row : priority_rows)
        if (row.value == value)
            return &row;
    return NULL;
}

DWORD asked_priority_class(void)
{
    for (const auto &row : priority_rows)
        if (opts.creation_flags & row.value)
            return row.value;
    return 0;
}

void say_priority_shortfall(HANDLE process, DWORD asked)
{
    const struct priority_row *wanted = row_of_class(asked), *got;

    if (!wanted || !ERR_ON(start))
        return;
    got = row_of_class(GetPriorityClass(process));
    if (!got || got->nice <= wanted->nice)
        return;
    ERR("the program runs at nice %d, the nearest start may set: the %s priority class is nice %d, which takes "
        "CAP_SYS_NICE or an RLIMIT_NICE of %d (ulimit -e)\n",
        got->nice, wanted->name, wanted->nice, 20 - wanted->nice);
}

void take_priority_class(DWORD asked)
{
    if (asked && !SetPriorityClass(GetCurrentProcess(), asked))
        fatal_string_error(STRING_EXECFAIL, GetLastError(), opts.sei.lpFile);
}
