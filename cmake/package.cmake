# What is installed beside the programs: the manual page, the completions and
# the licence. The Debian package (debian/, dpkg-buildpackage) is made of this
# install; tools/package-check.sh builds it and holds it to lintian.

set(KIVO_GENERATED ${CMAKE_BINARY_DIR}/generated)

install(FILES ${KIVO_GENERATED}/start.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${KIVO_GENERATED}/start.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME start)
install(FILES ${KIVO_GENERATED}/start.fish DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d)
install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/kivo-start)

# zsh looks in share/zsh/vendor-completions under /usr (Debian's zsh) and in
# share/zsh/site-functions under any other prefix it was built for
# (/usr/local): the place is chosen by the prefix of the install, which
# `cmake --install --prefix` may set after the configuration. Under a prefix
# of the user's own (~/.local) zsh looks nowhere: the README gives the line
# for ~/.zshrc.
set(KIVO_ZSH_COMPLETION_DIR "" CACHE STRING
    "Where the zsh completion is installed, under the prefix (empty: chosen by the prefix)")
if(KIVO_ZSH_COMPLETION_DIR)
  install(FILES ${KIVO_GENERATED}/_start DESTINATION ${KIVO_ZSH_COMPLETION_DIR})
else()
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^/usr/*$\")
      set(kivo_zsh_dir share/zsh/vendor-completions)
    else()
      set(kivo_zsh_dir share/zsh/site-functions)
    endif()
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/\${kivo_zsh_dir}\" TYPE FILE FILES \"${KIVO_GENERATED}/_start\")
  ")
endif()

# The Debian package's version is the project's: the first entry of its
# changelog names this version.
set(changelog ${CMAKE_SOURCE_DIR}/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^kivo-start \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog: the first entry is not kivo-start ${PROJECT_VERSION}")
endif()
