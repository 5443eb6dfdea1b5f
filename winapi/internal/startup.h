/* The Unix side of process start-up: main() hands its argv to the runtime. */
#ifndef KIVO_INTERNAL_STARTUP_H
#define KIVO_INTERNAL_STARTUP_H

namespace kivo {

void set_unix_arguments(int argc, char **argv);

} // namespace kivo

#endif
