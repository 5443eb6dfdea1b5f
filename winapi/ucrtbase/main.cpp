/* The Unix entry of a program built on the layer: hand argv to the runtime and
 * run the program's own entry point, as the loader would on Windows. */
#include "internal/startup.h"

extern "C" int wmainCRTStartup(void);

int main(int argc, char **argv)
{
    kivo::set_unix_arguments(argc, argv);
    return wmainCRTStartup();
}
