/* ntdll's exports: the debug channels' primitives, when a platform gives them
 * (register_export), and these. The base is ntdll's folder: its table is
 * known before the rest of the layer gives its own (module.cpp). */
#include <stdio.h>

#include <windows.h>
#include <winternl.h>

#include "base/module.h"

namespace {

constexpr kivo::export_entry entries[] = {
    KIVO_EXPORT(NtCurrentTeb),
    KIVO_EXPORT(_vsnprintf),
};

} // namespace

const kivo::module_exports kivo::ntdll_exports = kivo::exports_of<entries>(kivo::layer_module::ntdll);
