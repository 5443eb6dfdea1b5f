# Run by CPack after it has built the packages (CPACK_POST_BUILD_SCRIPTS): a
# static start contains the C library, so its package names the source of that
# library in Built-Using, at the exact version linked (Debian Policy 7.8), which
# CPack has no field for. CPACK_KIVO_BUILT_USING holds the value, empty where
# start is not static.
if(NOT CPACK_KIVO_BUILT_USING)
  return()
endif()
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT file MATCHES "\\.deb$")
    continue()
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/built-using)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${file} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  file(READ ${tree}/DEBIAN/control control)
  if(NOT control MATCHES "\nBuilt-Using:")
    # after the relations of the package, where Debian's own tools put it
    string(REGEX REPLACE "(\nRecommends:[^\n]*)" "\\1\nBuilt-Using: ${CPACK_KIVO_BUILT_USING}" control "${control}")
    if(NOT control MATCHES "\nBuilt-Using:")
      string(APPEND control "Built-Using: ${CPACK_KIVO_BUILT_USING}\n")
    endif()
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -b ${tree} ${file}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
