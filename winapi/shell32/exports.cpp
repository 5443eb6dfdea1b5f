/* shell32's exports. */
#include <windows.h>
#include <shellapi.h>

#include "internal/exports.h"

namespace {

// Builds shell32's export table from a compile-time list with one entry, ShellExecuteExW.
constexpr kivo::export_entry entries[] = {
    KIVO_EXPORT(ShellExecuteExW),
};

} // namespace

const kivo::module_exports kivo::shell32_exports = kivo::exports_of<entries>(kivo::layer_module::shell32);
