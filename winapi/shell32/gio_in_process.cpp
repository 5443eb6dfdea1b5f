/* A dynamic program opens documents with GIO in its own process: the plan
 * made here, carried out here. */
#include "internal/gio_open.h"

namespace kivo {

BOOL open_with_application(const open_request &request, HANDLE *process)
{
    *process = nullptr;
    open_plan plan;
    if (!plan_opening(request, plan))
        return FALSE;
    return carry_out(plan, request.want_process, process);
}

} // namespace kivo
