/* The debug channels with the layer's base alone, linked with every build:
 * it stops linking as soon as the channels or the base come to need the
 * layer's traced part, which needs them. */
#include "kivo/debug.h"
#include "kivo/wstr.h"

KIVO_DEFAULT_DEBUG_CHANNEL(check);

int main()
{
    TRACE("%s\n", debugstr_w(WSTR("linked")));
    return 0;
}
