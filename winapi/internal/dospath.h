/* DOS names: their full form, and DOS names <-> Unix paths. Drive Z: is the
 * Unix root; more drives come from $KIVOPREFIX/dosdevices/<letter>: symlinks
 * (default prefix ~/.kivo). Each component takes its DOS form one to one
 * (dosname.h). */
#ifndef KIVO_INTERNAL_DOSPATH_H
#define KIVO_INTERNAL_DOSPATH_H

#include <string>
#include <string_view>
#include <sys/stat.h>

#include "internal/dosname.h"

namespace kivo {

/* GetFullPathNameW's rules: the absolute, normalised DOS name of any name.
 * False with the last error set when it has none (empty name, no current
 * directory). \\?\ names come back as they are. */
bool full_dos_name(std::u16string_view name, std::u16string &full);

/* Whether name is its own full name already (X:\a\b, as full_dos_name writes one). */
bool is_full_dos_name(std::u16string_view name);

/* A DOS name (C:\x\y, \\?\C:\x, \\?\unix/abs/path or \\?\unix + a relative Unix name; a relative name counts from the current directory) -> the Unix path.
 * Components that do not exist under their exact name are matched without case
 * in their directory; the rest are appended as they are. Returns false with the
 * last error set (ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME) when the name has no
 * Unix form (an unknown drive, a UNC share, a character no DOS name may hold,
 * a '"' even behind \\?\unix, a unit no Unix name gives). */
bool dos_to_unix(std::u16string_view dos, std::string &unix_path);

/* Whether name is \\?\unix followed by a Unix name: an absolute path, or one
 * relative to the current directory. */
bool is_unix_prefixed(std::u16string_view name);

/* The Unix path of such a name taken as it is, '"' and all (only CreateFileW
 * takes one so), a relative one put after the current directory; false when
 * name is none. */
bool unix_prefixed_path(std::u16string_view name, std::string &unix_path);

/* What dos_to_unix learnt of the Unix path on the way, so that a caller need
 * not ask again: that it exists (st holds its lstat), or that its directory
 * was read and holds no entry by its name, in any case. */
struct unix_lookup {
    enum { unknown, exists, missing } state = unknown;
    struct stat st;
};
bool dos_to_unix(std::u16string_view dos, std::string &unix_path, unix_lookup *lookup);

/* An absolute Unix path -> its DOS name through the drive whose target is the
 * longest prefix (Z:\ for /). */
std::u16string unix_to_dos(std::string_view unix_path);

/* The DOS form of the Unix current directory, without a trailing backslash
 * except for a drive root (Z:\). */
std::u16string current_dos_directory();

/* A Unix PATH list (/usr/bin:/bin) in DOS form (Z:\usr\bin;Z:\bin). */
std::u16string dos_path_list(std::string_view unix_list);

} // namespace kivo

#endif
