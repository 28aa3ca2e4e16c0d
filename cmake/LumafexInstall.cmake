# Installing libLumafex for hosts: the library and its public headers, a
# pkg-config file, a CMake package (find_package(Lumafex) gives the imported
# target Lumafex::Lumafex), the tools with the tool's manual page and bash
# completion; and a Debian package made by CPack.
include(CMakePackageConfigHelpers)

set(LUMAFEX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumafex)

install(TARGETS Lumafex EXPORT LumafexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/Lumafex.h
  ${PROJECT_SOURCE_DIR}/include/LumafexRunLoop.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

install(EXPORT LumafexTargets NAMESPACE Lumafex::
  DESTINATION ${LUMAFEX_CMAKE_PACKAGE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/LumafexConfig.cmake.in
  ${PROJECT_BINARY_DIR}/LumafexConfig.cmake
  INSTALL_DESTINATION ${LUMAFEX_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/LumafexConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/LumafexConfig.cmake
  ${PROJECT_BINARY_DIR}/LumafexConfigVersion.cmake
  DESTINATION ${LUMAFEX_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so that an
# installation moved with --prefix or DESTDIR stays usable.
file(RELATIVE_PATH LUMAFEX_PC_TO_PREFIX
  /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" LUMAFEX_PC_TO_PREFIX "${LUMAFEX_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/Lumafex.pc.in
  ${PROJECT_BINARY_DIR}/Lumafex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/Lumafex.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

foreach(tool lumafex lumafex-vdevice)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The tool's manual page and its bash completion, where man and
# bash-completion look for them under the prefix.
if(TARGET lumafex)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/lumafex/lumafex.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/lumafex/lumafex.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME lumafex)
endif()

# cpack -G DEB: one package with everything above. Its dependencies are read
# from the binaries by dpkg-shlibdeps, so they name the Debian packages of
# the libraries actually linked.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumafex)
set(CPACK_PACKAGE_VENDOR "Lumafex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Host-side servicing of Apple mobile devices: library, headers and tools")
set(CPACK_PACKAGE_DESCRIPTION
  "libLumafex watches for iPhones and iPads, brings them up, reads their
properties, moves them into and out of recovery mode and copies files and
trees over AFC and the crash-report service. Includes the lumafex tool and
lumafex-vdevice, a virtual device for trying it without hardware.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Lumafex developers <lumafex@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tool links the library of this same package, found in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
# Real devices are reached through the usbmuxd daemon.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS usbmuxd)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
