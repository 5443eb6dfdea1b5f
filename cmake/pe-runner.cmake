# The PE runner (programs/perun), which runs start.exe and any PE32 console
# program: a 32-bit program, built here as a project of its own
# (cmake/linux-i686.cmake, in perun-i686/) wherever the 32-bit compiler links
# one; KIVO_PE_RUNNER names a runner built elsewhere instead. The native start
# finds it beside itself (the link perun); where there is none, a PE image
# gets a message that says how to get it.
set(KIVO_PE_RUNNER "" CACHE FILEPATH "A PE runner built elsewhere (empty: build it here, where the 32-bit compiler is)")
set(KIVO_PE_RUNNER_JOBS 2 CACHE STRING "Parallel jobs of the PE runner's own build, beside the main build's")
set(KIVO_PE_RUNNER_FILE "${KIVO_PE_RUNNER}")
set(KIVO_PE_RUNNER_MISSING "") # why there is none, where there is none
if(NOT KIVO_PE_RUNNER AND NOT KIVO_FUZZ)
  # The compiler the toolchain takes, as it links the runner: C++, 32-bit, static-pie.
  find_program(KIVO_I686_CXX NAMES g++)
  set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/perun-i686-probe)
  file(WRITE ${probe_dir}/probe.cpp "#include <string>\nint main(int c, char **v) { return (int)std::string(v[c - 1]).size(); }\n")
  set(KIVO_HAVE_I686_CXX FALSE)
  if(KIVO_I686_CXX)
    execute_process(COMMAND ${KIVO_I686_CXX} -m32 -static-pie ${probe_dir}/probe.cpp -o ${probe_dir}/probe
                    RESULT_VARIABLE probe_result OUTPUT_QUIET ERROR_QUIET)
    if(probe_result EQUAL 0)
      set(KIVO_HAVE_I686_CXX TRUE)
    endif()
  endif()
  if(KIVO_HAVE_I686_CXX)
    include(ExternalProject)
    set(KIVO_PE_RUNNER_FILE ${CMAKE_BINARY_DIR}/perun-i686/perun)
    ExternalProject_Add(perun_i686
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/perun-i686
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/linux-i686.cmake
                 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE} -DKIVO_PLATFORM=${KIVO_PLATFORM}
                 -DKIVO_NATIVE_BUILD_DIR=${CMAKE_BINARY_DIR}
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j ${KIVO_PE_RUNNER_JOBS}
      BUILD_ALWAYS ON
      BUILD_BYPRODUCTS ${KIVO_PE_RUNNER_FILE}
      INSTALL_COMMAND "")
    # Installed with the rest; the Debian package ships it in a package of its
    # own, kivo-perun (debian/control).
    install(PROGRAMS ${KIVO_PE_RUNNER_FILE} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kivo)
  else()
    string(CONCAT KIVO_PE_RUNNER_MISSING "The PE runner is not built: ${KIVO_I686_CXX} does not link 32-bit programs "
           "(Debian: g++-multilib, which tools/install-deps.sh installs)")
    message(STATUS "${KIVO_PE_RUNNER_MISSING}")
  endif()
endif()
if(KIVO_PE_RUNNER_FILE)
  add_custom_target(perun_link ALL
    COMMAND ${CMAKE_COMMAND} -E create_symlink ${KIVO_PE_RUNNER_FILE} ${CMAKE_BINARY_DIR}/perun
    COMMENT "Linking the PE runner beside start")
  if(TARGET perun_i686)
    add_dependencies(perun_link perun_i686)
  endif()
endif()
