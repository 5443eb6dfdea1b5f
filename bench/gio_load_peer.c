/* The floors of the documents helper, for shell_bench.sh: a dynamic program
 * that answers on its descriptor 3 at once or, given "gio", once it has
 * loaded GIO as the helper loads it (gio_loader.cpp), so that what the
 * helper's start, GIO's load and the plan each take can be told apart.
 *
 *   gio_load_peer [gio] 3>ANSWER */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc > 1 && !strcmp(argv[1], "gio") && !dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL)) {
        fprintf(stderr, "gio_load_peer: %s\n", dlerror());
        return 1;
    }
    return write(3, "", 1) == 1 ? 0 : 1;
}
