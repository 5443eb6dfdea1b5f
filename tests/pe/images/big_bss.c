/* 200 MB of static data the program barely touches: it costs the pages it
 * touches, as on Windows, not the size of the image. */
#include "image.h"

volatile char big[200 << 20];

int start(void)
{
    big[0] = 1;
    big[sizeof(big) - 1] = 2;
    return big[0] + big[sizeof(big) - 1] + big[sizeof(big) / 2] == 3 ? 0 : 1;
}
