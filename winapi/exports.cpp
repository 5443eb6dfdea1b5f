/* The table of tables: every library of the layer with its exports, given to
 * the base before main, so that GetProcAddress and the PE runner find them. The
 * base stands below the libraries and never names them; a program that links
 * the layer is made to carry this file (winapi/CMakeLists.txt). */
#include "internal/exports.h"

extern "C" const kivo::module_exports kivo_layer_exports[] = {
    kivo::ntdll_exports, kivo::kernel32_exports, kivo::user32_exports, kivo::shell32_exports, kivo::ucrtbase_exports,
    {}, /* the end */
};

namespace {

/* After the table, in the same file: it is made before it is given. */
[[maybe_unused]] const bool given = (kivo::give_exports(kivo_layer_exports), true);

} // namespace
