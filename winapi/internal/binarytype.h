/* What kind of program a Unix file holds, as GetBinaryTypeW says it. */
#ifndef KIVO_INTERNAL_BINARYTYPE_H
#define KIVO_INTERNAL_BINARYTYPE_H

#include <string>
#include <sys/stat.h>
#include <windows.h>

namespace kivo {

struct image_info {
    bool executable = false; /* an image, or a #! script with the execute bit */
    DWORD binary_type = 0;   /* SCS_* */
    WORD machine = IMAGE_FILE_MACHINE_UNKNOWN; /* of the image, or of a script's interpreter */
    bool pe = false; /* a PE image (SCS_32BIT_BINARY or SCS_64BIT_BINARY from its PE header) */
};

/* False with the last error set when the file cannot be examined (missing,
 * a directory, unreadable). A file that is no program gives true with
 * executable false. st: the file's status where the caller has just taken
 * it (following links), or NULL. Read by the image reader (internal/image_reader.h). */
bool probe_image(const std::string &unix_path, const struct stat *st, image_info &info);

} // namespace kivo

#endif
