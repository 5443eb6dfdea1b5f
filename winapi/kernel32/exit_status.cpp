/* A Windows exit code has 32 bits, a Unix exit status 8. Keeping the low 8
 * bits keeps the small codes programs use, and the low byte of an NTSTATUS
 * (0xC0000005 gives 5). A code that would lose every bit it has gives 255, as
 * Unix gives exit(-1): apart from start's own failure (1), the runner's
 * refusals (126, 127) and the statuses of signals (128 + N). */
#include "internal/exit_status.h"

namespace kivo {

int exit_status_of(UINT code)
{
    int low = (int)(code & 0xff);
    return low || !code ? low : exit_status_lost_bits;
}

} // namespace kivo
