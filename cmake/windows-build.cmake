# The Windows build: the launcher, its entry point and the debug channels against
# the real Windows headers and import libraries, as the 32-bit console program
# start.exe. Included by CMakeLists.txt when cross-compiling (cmake/mingw-i686.cmake).

if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "start.exe is a 32-bit x86 program: use cmake/mingw-i686.cmake")
endif()

enable_language(RC)

file(GLOB START_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/programs/start/*.cpp)
add_executable(start
  ${START_SOURCES}
  ${CMAKE_SOURCE_DIR}/dlls/msvcrt/crt_wmain.cpp
  ${CMAKE_SOURCE_DIR}/dlls/kivocrt0/debug.cpp
  ${CMAKE_SOURCE_DIR}/programs/start/start.rc)
# The C runtime as the sources call it in ucrtbase: our own declarations
# (winapi/include/ucrt), searched before mingw's headers, so that mingw's
# stdio.h, wchar.h and stdlib.h never come in, and the mingw headers that
# include <string.h> get ours. windows.h is taken without its optional parts
# (RPC, OLE, sockets ...); the launcher includes shellapi.h itself. _UCRT tells
# the mingw headers that stay which runtime they serve. The launcher uses no
# C++ library, hence -nostdinc++. cmake/check-windows-image.sh checks the
# headers the objects were compiled from.
target_include_directories(start BEFORE PRIVATE ${CMAKE_SOURCE_DIR}/winapi/include/ucrt)
target_include_directories(start PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_definitions(start PRIVATE
  _UCRT __MSVCRT_VERSION__=0xE00 WIN32_LEAN_AND_MEAN
  _WIN32_WINNT=0x0A00 WINVER=0x0A00)
target_compile_options(start PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:${KIVO_WARNINGS} -nostdinc++ -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables>)
# NtCurrentTeb reads fs:[0x18]; GCC 12 takes an address that small for an offset
# from a null pointer and warns about the headers' segment access. The parameter
# drops that guess; it steers warnings only.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(--param=min-pagesize=0 KIVO_HAVE_MIN_PAGESIZE)
if(KIVO_HAVE_MIN_PAGESIZE)
  target_compile_options(start PRIVATE $<$<COMPILE_LANGUAGE:CXX>:--param=min-pagesize=0>)
endif()

# The debug header is formatted by ntdll's _vsnprintf. mingw's ntdll import
# library lacks the runtime exports, and its ucrtbase library brings a
# _vsnprintf of its own, so a one-entry import library, linked first, binds it.
set(KIVO_NTDLL_DEF ${CMAKE_BINARY_DIR}/ntdll-vsnprintf.def)
set(KIVO_NTDLL_IMPLIB ${CMAKE_BINARY_DIR}/libntdll-vsnprintf.a)
file(CONFIGURE OUTPUT ${KIVO_NTDLL_DEF} CONTENT "LIBRARY ntdll.dll\nEXPORTS\n_vsnprintf\n")
add_custom_command(OUTPUT ${KIVO_NTDLL_IMPLIB}
  COMMAND ${CMAKE_DLLTOOL} -m i386 -d ${KIVO_NTDLL_DEF} -l ${KIVO_NTDLL_IMPLIB}
  DEPENDS ${KIVO_NTDLL_DEF}
  COMMENT "Making the import library of ntdll's _vsnprintf")
add_custom_target(ntdll_vsnprintf DEPENDS ${KIVO_NTDLL_IMPLIB})
add_dependencies(start ntdll_vsnprintf)
set_property(TARGET start APPEND PROPERTY LINK_DEPENDS ${KIVO_NTDLL_IMPLIB})

# No mingw start-up code: the image starts in our own wmainCRTStartup (cdecl, so
# decorated with an underscore on i686). No default libraries either, so that
# nothing but system DLLs can creep in; libgcc, linked statically, gives the
# stack probe of large frames.
set(CMAKE_CXX_STANDARD_LIBRARIES "")
target_link_options(start PRIVATE
  -nostartfiles -nodefaultlibs -static-libgcc
  -Wl,--entry,_wmainCRTStartup
  -Wl,--subsystem,console
  -Wl,--nxcompat -Wl,--dynamicbase)
target_link_libraries(start PRIVATE ${KIVO_NTDLL_IMPLIB} ucrtbase kernel32 user32 shell32 gcc)
