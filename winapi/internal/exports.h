/* The export table of each library above the base, for the table of tables
 * (winapi/exports.cpp), which gives them to the base (base/module.h). */
#ifndef KIVO_INTERNAL_EXPORTS_H
#define KIVO_INTERNAL_EXPORTS_H

#include "base/module.h"

namespace kivo {

extern const module_exports kernel32_exports; /* kernel32/exports.cpp */
extern const module_exports user32_exports;   /* user32/exports.cpp */
extern const module_exports shell32_exports;  /* shell32/exports.cpp */
extern const module_exports ucrtbase_exports; /* ucrtbase/exports.cpp */

} // namespace kivo

/* The table of tables (winapi/exports.cpp), for those that walk every export. */
extern "C" const kivo::module_exports kivo_layer_exports[];

#endif
