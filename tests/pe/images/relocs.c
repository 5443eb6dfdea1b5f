/* Base relocations of the types x86 defines besides the 32-bit one, which no
 * compiler here makes: the test adds them to the image's table, at the words
 * after the marker (the high half of an address at high, its low half at low,
 * and at adjusted a high half whose low one, 0x9000, stands in the table).
 * The image says whether each moved as much as the image did. Built at its
 * preferred base and, as relocs-high.exe, at one the runner can never have. */
#include "image.h"

struct words {
    unsigned marker[2];
    unsigned short high, low, adjusted;
};
volatile struct words words = {{0x4c455250, 0x53434f52}, 0x1234, 0x5678, 0x2345}; /* "PRELROCS" */

static void check(const char *what, unsigned short now, unsigned short expected)
{
    say(what);
    say(now == expected ? " right\n" : " wrong\n");
}

int start(void)
{
    const char *nt = __ImageBase + *(const DWORD *)(__ImageBase + 0x3c);
    unsigned delta = (unsigned)__ImageBase - *(const DWORD *)(nt + 52);
    check("high", words.high, (unsigned short)(0x1234 + (delta >> 16)));
    check("low", words.low, (unsigned short)(0x5678 + delta));
    /* 0x2345 and 0x9000 (read as signed) make 0x23449000; the high half of what that moves to, rounded */
    check("adjusted", words.adjusted, (unsigned short)((0x23449000u + delta + 0x8000) >> 16));
    say(delta ? "relocated\n" : "at its base\n");
    return 0;
}
