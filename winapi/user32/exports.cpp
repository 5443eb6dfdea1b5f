/* user32's exports. */
#include <windows.h>

#include "internal/exports.h"

namespace {

// Builds user32's export record from a table that, as a template argument, needs static storage.
constexpr kivo::export_entry entries[] = {
    KIVO_EXPORT(LoadStringW),
};

} // namespace

const kivo::module_exports kivo::user32_exports = kivo::exports_of<entries>(kivo::layer_module::user32);
