# What is installed beside the program, and the Debian package made of it all
# (cpack -G DEB in the build tree). tools/package-check.sh builds the package
# and holds it to lintian --pedantic: no error and no warning.

set(KIVO_PACKAGE kivo-start)
set(KIVO_GENERATED ${CMAKE_BINARY_DIR}/generated)
set(KIVO_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${KIVO_PACKAGE})
# Debian's zsh reads vendor-completions; under /usr/local, zsh reads
# share/zsh/site-functions (-DKIVO_ZSH_COMPLETION_DIR=share/zsh/site-functions).
set(KIVO_ZSH_COMPLETION_DIR share/zsh/vendor-completions CACHE STRING
    "Where the zsh completion is installed, under the prefix")

# ---- the copyright file: LICENSE in Debian's machine-readable form ----
file(READ ${CMAKE_SOURCE_DIR}/LICENSE license)
if(NOT license MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: not the MIT license's text with one copyright line")
endif()
set(copyright_holder "${CMAKE_MATCH_1}")
set(license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(CONFIGURE OUTPUT ${KIVO_GENERATED}/copyright @ONLY CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: Kivo developers <dev@kivo.invalid>

Files: *
Copyright: ${copyright_holder}
License: Expat
 ${license_text}
")

# ---- the changelog (Debian's format); its first entry is this version ----
set(changelog ${CMAKE_SOURCE_DIR}/contrib/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/LICENSE ${changelog})
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^${KIVO_PACKAGE} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "contrib/debian/changelog: the first entry is not ${KIVO_PACKAGE} ${PROJECT_VERSION}")
endif()

# ---- compressed as Debian keeps them: gzip -9n, no name or time inside, so
# the same bytes from every build ----
find_program(KIVO_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${KIVO_GENERATED}/start.1.gz
  COMMAND ${KIVO_GZIP} -9nc ${KIVO_GENERATED}/start.1 > ${KIVO_GENERATED}/start.1.gz
  DEPENDS ${KIVO_GENERATED}/start.1 start_documents
  COMMENT "Compressing the manual page")
add_custom_command(OUTPUT ${KIVO_GENERATED}/changelog.gz
  COMMAND ${KIVO_GZIP} -9nc ${changelog} > ${KIVO_GENERATED}/changelog.gz
  DEPENDS ${changelog}
  COMMENT "Compressing the changelog")
add_custom_target(package_documents ALL DEPENDS ${KIVO_GENERATED}/start.1.gz ${KIVO_GENERATED}/changelog.gz)

install(FILES ${KIVO_GENERATED}/start.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KIVO_GENERATED}/start.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME start)
install(FILES ${KIVO_GENERATED}/_start DESTINATION ${KIVO_ZSH_COMPLETION_DIR})
install(FILES ${KIVO_GENERATED}/start.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${KIVO_GENERATED}/copyright ${KIVO_GENERATED}/changelog.gz DESTINATION ${KIVO_DOCDIR})
# Tags of lintian that stand for a choice made on purpose, each with its reason.
if(EXISTS ${CMAKE_SOURCE_DIR}/contrib/debian/lintian-overrides)
  install(FILES ${CMAKE_SOURCE_DIR}/contrib/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${KIVO_PACKAGE})
endif()

# ---- the package ----
set(CPACK_PACKAGE_NAME ${KIVO_PACKAGE})
set(CPACK_PACKAGE_VENDOR "Kivo")
set(CPACK_PACKAGE_CONTACT "Kivo developers <dev@kivo.invalid>")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"start a program, or open a document with its associated application
The console command of an environment that runs Windows programs on a Unix
system. It starts a program, waits for it when asked and passes its exit
code on, or opens a document, a directory or a URL with the application
that the desktop associates with it. It takes the options of the Windows
command of that name (/wait, /b, /d, /min, /unix ...), finds programs along
PATH and PATHEXT, and translates Windows and Unix names.")
set(CPACK_DEBIAN_PACKAGE_SECTION "utils")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# GIO is opened at run time, only to open documents and URLs.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libglib2.0-0, shared-mime-info")
# The program stripped, its symbols in kivo-start-dbgsym (a .ddeb beside the
# .deb), from the -g of cmake/build-flags.cmake.
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/dbgsym-repair.cmake ${CMAKE_SOURCE_DIR}/cmake/built-using.cmake)
# A static start contains the C library: Built-Using names the source package
# of the libc.a the compiler links, at its version (cmake/built-using.cmake
# writes the field, which CPack lacks).
set(CPACK_KIVO_BUILT_USING "")
find_program(KIVO_DPKG_QUERY dpkg-query)
if(KIVO_START_STATIC AND KIVO_DPKG_QUERY)
  execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=libc.a OUTPUT_VARIABLE libc_archive
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${libc_archive}" libc_archive)
  execute_process(COMMAND ${KIVO_DPKG_QUERY} -S ${libc_archive} OUTPUT_VARIABLE libc_owner RESULT_VARIABLE failed
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  # "libc6-dev:amd64: /usr/lib/x86_64-linux-gnu/libc.a"
  string(REGEX REPLACE ": [^\n]*$" "" libc_owner "${libc_owner}")
  if(NOT failed AND libc_owner)
    execute_process(COMMAND ${KIVO_DPKG_QUERY} -W "-f=\${source:Package} (= \${source:Version})" ${libc_owner}
                    OUTPUT_VARIABLE CPACK_KIVO_BUILT_USING RESULT_VARIABLE failed ERROR_QUIET)
  endif()
  if(failed OR NOT CPACK_KIVO_BUILT_USING)
    set(CPACK_KIVO_BUILT_USING "")
    message(WARNING "No package owns ${libc_archive}: the package of a static start will lack Built-Using")
  endif()
endif()
# Directories as Debian has them (root-owned, 0755), whatever the umask.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
