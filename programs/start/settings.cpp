/* The settings record and the debug channel, defined apart from the stages
 * that fill and read them. */
#include "settings.h"

KIVO_DEFINE_DEBUG_CHANNEL(start);

struct launcher_options opts;
