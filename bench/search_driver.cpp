/* The launcher's search alone, in a process of its own: search_path for the
 * name, the hit printed; exit code 0 when found, 1 when not. search_bench.sh
 * builds it against the libraries of a build. */
#include <stdio.h>

#include "base/text.h"
#include "resolve.h"

int main(int argc, char **argv)
{
    WCHAR *found;
    if (argc != 2)
        return 2;
    std::u16string name = kivo::utf8_to_utf16(argv[1]);
    if (!search_path(name.c_str(), &found))
        return 1;
    puts(kivo::utf16_to_utf8(found).c_str());
    return 0;
}
