/* A dynamic program opens documents with GIO in its own process: the plan
 * made here, carried out here. */
#include "internal/gio_open.h"

namespace kivo {

bool plan_here(const open_request &request, open_plan &plan) { return plan_opening(request, plan); }

} // namespace kivo
