# SPDX-License-Identifier: LGPL-2.1-or-later
# Installing libLumafex for hosts. debian/ splits what is installed into
# its packages (debian/*.install):
#   liblumafex1      the shared library
#   liblumafex-dev   headers, the .so link, pkg-config file and CMake
#                    package (find_package(Lumafex) gives the imported
#                    target Lumafex::Lumafex), the example host
#   lumafex          the tool, its manual page, bash completion
#   lumafex-vdevice  the virtual device, its USB modules, its manual page
#                    and README
# The components below follow the same split, for `cmake --install
# --component`.
include(CMakePackageConfigHelpers)

set(LUMAFEX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumafex)

# lumafex_install_man_page(SOURCE COMPONENT)
function(lumafex_install_man_page source component)
  install(FILES ${source} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component})
endfunction()

# The library.
install(TARGETS Lumafex EXPORT LumafexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT library NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)

# What hosts build with.
install(FILES
  ${PROJECT_SOURCE_DIR}/include/Lumafex.h
  ${PROJECT_SOURCE_DIR}/include/LumafexRunLoop.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT LumafexTargets NAMESPACE Lumafex::
  DESTINATION ${LUMAFEX_CMAKE_PACKAGE_DIR} COMPONENT development)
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
  DESTINATION ${LUMAFEX_CMAKE_PACKAGE_DIR} COMPONENT development)
# The pkg-config file names the prefix it is installed under, written when
# it is installed (cmake --install --prefix, or /usr for the packages):
# pkg-config then recognises /usr/include and the multiarch library folder
# as the system's and leaves them out of --cflags and --libs. It is made in
# a folder of each destination's own, as two installations may run at once.
install(CODE "
  set(LUMAFEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(LUMAFEX_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(LUMAFEX_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(LUMAFEX_PC_VERSION \"${PROJECT_VERSION}\")
  string(MD5 destination \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  set(made \"${PROJECT_BINARY_DIR}/install/\${destination}/Lumafex.pc\")
  configure_file(\"${CMAKE_CURRENT_LIST_DIR}/Lumafex.pc.in\" \"\${made}\" @ONLY)
  file(INSTALL \"\${made}\"
    DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\")
  " COMPONENT development)
install(FILES
  ${PROJECT_SOURCE_DIR}/examples/device_totals.c
  ${PROJECT_SOURCE_DIR}/examples/CMakeLists.txt
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/liblumafex-dev/examples
  COMPONENT development)

# The tool.
if(TARGET lumafex)
  install(TARGETS lumafex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tool)
  lumafex_install_man_page(${PROJECT_SOURCE_DIR}/tools/lumafex/lumafex.1 tool)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/lumafex/lumafex.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME lumafex COMPONENT tool)
endif()

# The virtual device, with its USB module where the program looks for it.
if(TARGET lumafex-vdevice)
  install(TARGETS lumafex-vdevice RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT vdevice)
  if(TARGET lumafex-vdevice-usb)
    install(TARGETS lumafex-vdevice-usb lumafex-vdevice-usb-host
      LIBRARY DESTINATION ${LUMAFEX_VDEVICE_MODULE_DIR} COMPONENT vdevice)
  endif()
  lumafex_install_man_page(
    ${PROJECT_SOURCE_DIR}/tools/vdevice/lumafex-vdevice.1 vdevice)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tools/vdevice/README.md)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/vdevice/README.md
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/lumafex-vdevice
      COMPONENT vdevice)
  endif()
endif()
