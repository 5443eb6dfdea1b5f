# start.exe for the end-to-end suite's second run: the Windows build
# (cmake/windows-build.cmake) made here as a project of its own with the
# mingw-w64 cross compiler (cmake/mingw-i686.cmake, in start-win/), rebuilt
# with every build, wherever that compiler is; KIVO_PE_IMAGE names an image
# built elsewhere instead. The image stays at the top of its build tree, where
# cmake/check-windows-image.sh reads the compiler's dependency records.
# Sets KIVO_PE_IMAGE_FILE (empty without an image) and, then, KIVO_PE_IMAGE_MISSING: why.
set(KIVO_PE_IMAGE "" CACHE FILEPATH
    "start.exe built elsewhere, for the second end-to-end run (empty: build it here, where the cross compiler is)")
# Trees configured before took build-win/start.exe by default, which nothing here rebuilds.
if(KIVO_PE_IMAGE STREQUAL "${CMAKE_SOURCE_DIR}/build-win/start.exe")
  set_property(CACHE KIVO_PE_IMAGE PROPERTY VALUE "")
endif()
set(KIVO_PE_IMAGE_FILE "${KIVO_PE_IMAGE}")
set(KIVO_PE_IMAGE_MISSING "")
if(NOT KIVO_PE_IMAGE)
  # what the toolchain file requires
  find_program(KIVO_MINGW_CXX NAMES i686-w64-mingw32-g++-win32 i686-w64-mingw32-g++)
  find_program(KIVO_MINGW_WINDRES NAMES i686-w64-mingw32-windres)
  find_program(KIVO_MINGW_DLLTOOL NAMES i686-w64-mingw32-dlltool)
  if(KIVO_MINGW_CXX AND KIVO_MINGW_WINDRES AND KIVO_MINGW_DLLTOOL)
    include(ExternalProject)
    set(KIVO_PE_IMAGE_FILE ${CMAKE_BINARY_DIR}/start-win/start.exe)
    ExternalProject_Add(start_exe_image
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/start-win
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${KIVO_PE_IMAGE_FILE}
      INSTALL_COMMAND "")
  else()
    string(CONCAT KIVO_PE_IMAGE_MISSING "start.exe is not built here: no mingw-w64 cross compiler for i686 was found "
           "(Debian: g++-mingw-w64-i686 and binutils-mingw-w64-i686, which tools/install-deps-test.sh installs)")
    message(STATUS "${KIVO_PE_IMAGE_MISSING}; the start.exe: cases skip, saying so")
  endif()
endif()
