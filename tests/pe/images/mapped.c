/* Built with a file alignment of 4096, so that its sections stand in the
 * file at offsets of whole pages, as in memory: the runner maps them from the
 * file. It writes into its data (a private copy: the file must not change),
 * then 256 KiB to standard output, which holds it until the test, having
 * looked at its memory, reads. */
#include "image.h"

volatile char data[64] = "written in memory only";
static char chunk[4096];

int start(void)
{
    data[0] = 'W';
    for (unsigned i = 0; i < sizeof(chunk); i++)
        chunk[i] = (char)('a' + i % 26);
    for (int k = 0; k < 64; k++) {
        DWORD written;
        WriteFile(GetStdHandle((DWORD)-11), chunk, sizeof(chunk), &written, 0);
    }
    return data[0] == 'W' ? 0 : 1;
}
