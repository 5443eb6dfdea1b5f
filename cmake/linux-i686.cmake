# The 32-bit x86 Linux configuration of the PE runner (programs/perun): the layer
# built with -m32 (Debian: g++-multilib), its exports with the Windows calling
# conventions, and the runner linked with it. Nothing else of the project is
# built here; the native build stays 64-bit, and builds this configuration
# itself in its perun-i686/ where the compiler links 32-bit programs.
#
#   cmake -S . -B build-i686 -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

find_program(CMAKE_C_COMPILER NAMES gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)

# Read by CMakeLists.txt: the layer and the runner only, without GIO (there is
# no 32-bit GIO to load; documents are handed to the native build).
set(KIVO_PE_RUNNER_BUILD ON CACHE BOOL "Build the 32-bit layer and the PE runner only" FORCE)
