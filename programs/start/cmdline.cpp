/* Joining the child's arguments; the quoting rules are in cmdline.h. */
#include <stdlib.h>
#include <wchar.h>

#include "cmdline.h"

WCHAR *build_command_line(WCHAR **wargv)
{
    int len;
    WCHAR **arg;
    WCHAR *p;
    WCHAR *ret;

    /* Worst case: every character doubled, two quotes and a space per argument. */
    len = 1;
    for (arg = wargv; *arg; arg++)
        len += 2 * (int)wcslen(*arg) + 3;

    ret = static_cast<WCHAR *>(malloc(len * sizeof(WCHAR)));
    if (!ret)
        return NULL;

    p = ret;
    for (arg = wargv; *arg; arg++) {
        BOOL has_space, has_quote;
        const WCHAR *a;
        int bcount;

        has_space = !**arg || wcschr(*arg, ' ') || wcschr(*arg, '\t');
        has_quote = wcschr(*arg, '"') != NULL;

        if (has_space)
            *p++ = '"';
        bcount = 0;
        if (has_space || has_quote) {
            for (a = *arg; *a; a++) {
                if (*a == '\\') {
                    bcount++;
                    *p++ = '\\';
                } else if (*a == '"') {
                    /* n backslashes and a quote become 2n+1 backslashes and the quote */
                    for (int k = 0; k <= bcount; k++)
                        *p++ = '\\';
                    *p++ = '"';
                    bcount = 0;
                } else {
                    bcount = 0;
                    *p++ = *a;
                }
            }
        } else {
            for (a = *arg; *a; a++)
                *p++ = *a;
        }
        if (has_space) {
            /* trailing backslashes before the closing quote are doubled */
            for (int k = 0; k < bcount; k++)
                *p++ = '\\';
            *p++ = '"';
        }
        *p++ = ' ';
    }
    if (p > ret)
        p--; /* the separating space of the last argument */
    *p = 0;
    return ret;
}
