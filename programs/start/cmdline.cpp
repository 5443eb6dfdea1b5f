/* Joining the child's arguments; the quoting rules are in cmdline.h.
 *
 * One pass over each argument. The escaping of its characters is the same
 * whether it ends up enclosed or not (a quote gets a backslash and the
 * backslashes before it doubled; everything else is copied), so the
 * characters are written as they come: runs that no rule touches in one copy,
 * the others one by one. Only the enclosing depends on what comes later: the
 * first blank moves what was written of the argument one place on, to make
 * room for the opening quote. */
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "cmdline.h"
#include "kivo/wstr.h"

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
        const WCHAR *a = *arg;
        WCHAR *start = p; /* where the opening quote goes once one is needed */
        BOOL has_space = !*a;
        int bcount = 0;

        if (has_space)
            *p++ = '"';
        for (;;) {
            size_t run = wcscspn(a, WSTR(" \t\"\\"));
            if (run) {
                memcpy(p, a, run * sizeof(WCHAR));
                p += run;
                a += run;
                bcount = 0;
            }
            if (!*a)
                break;
            WCHAR c = *a++;
            if (c == '\\') {
                bcount++;
                *p++ = c;
            } else if (c == '"') {
                /* n backslashes and a quote become 2n+1 backslashes and the quote */
                for (int k = 0; k <= bcount; k++)
                    *p++ = '\\';
                *p++ = c;
                bcount = 0;
            } else {
                /* a space or a tab: the argument is enclosed */
                if (!has_space) {
                    memmove(start + 1, start, (size_t)(p - start) * sizeof(WCHAR));
                    *start = '"';
                    p++;
                    has_space = TRUE;
                }
                *p++ = c;
                bcount = 0;
            }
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
