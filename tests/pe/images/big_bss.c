/* Static data the program barely touches, 200 MB of it (as small_bss.exe, a
 * page): it costs the pages it touches, as on Windows, not the size of the
 * image. */
#include "image.h"

#ifndef BSS_SIZE
#define BSS_SIZE (200 << 20)
#endif

volatile char big[BSS_SIZE];

int start(void)
{
    big[0] = 1;
    big[sizeof(big) - 1] = 2;
    return big[0] + big[sizeof(big) - 1] + big[sizeof(big) / 2] == 3 ? 0 : 1;
}
