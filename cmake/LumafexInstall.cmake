# SPDX-License-Identifier: LGPL-2.1-or-later
# Installing libLumafex for hosts, and the Debian packages made of it.
#
# What is installed is split into four components, one Debian package each:
#   library      liblumafex1      the shared library
#   development  liblumafex-dev   headers, the .so link, pkg-config file and
#                                 CMake package (find_package(Lumafex) gives
#                                 the imported target Lumafex::Lumafex)
#   tool         lumafex          the tool, its manual page, bash completion
#   vdevice      lumafex-vdevice  the virtual device, its USB module, its
#                                 manual page and README
# `cmake --install` installs them all; `cpack` (see the end) makes the .debs.
include(CMakePackageConfigHelpers)

set(LUMAFEX_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Lumafex)
# Who answers for the packages, in their control files, changelog and
# copyright. The default is a placeholder (.invalid never resolves).
set(LUMAFEX_PACKAGE_MAINTAINER
  "Lumafex developers <maintainers@lumafex.invalid>" CACHE STRING
  "Maintainer of the Debian packages: Name <address>")
# The date of this version's changelog entry, in the form Debian's
# changelog has it; fixed, so that two builds of one version give the
# same packages.
set(LUMAFEX_RELEASE_DATE "Fri, 01 Jan 2027 00:00:00 +0000")

set(LUMAFEX_DEB_LIBRARY liblumafex${PROJECT_VERSION_MAJOR})
set(LUMAFEX_DEB_DEVELOPMENT liblumafex-dev)
set(LUMAFEX_DEB_TOOL lumafex)
set(LUMAFEX_DEB_VDEVICE lumafex-vdevice)

# lumafex_gzip(SOURCE OUTPUT): OUTPUT is SOURCE compressed as Debian wants
# manual pages and changelogs: at the highest level, without the name and
# time stamp that would make two builds differ.
function(lumafex_gzip source output)
  get_filename_component(directory ${output} DIRECTORY)
  file(MAKE_DIRECTORY ${directory})
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
  get_filename_component(name ${output} NAME)
  add_custom_target(lumafex_gzip_${name} ALL DEPENDS ${output})
endfunction()

# lumafex_install_man_page(SOURCE COMPONENT): the page, compressed, in man1.
function(lumafex_install_man_page source component)
  get_filename_component(name ${source} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/man/${name}.gz)
  lumafex_gzip(${source} ${compressed})
  install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
    COMPONENT ${component})
endfunction()

# Each package's share/doc/<package>: copyright and changelog.
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright.in
  ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog.in
  ${PROJECT_BINARY_DIR}/debian/changelog @ONLY)
lumafex_gzip(${PROJECT_BINARY_DIR}/debian/changelog
  ${PROJECT_BINARY_DIR}/debian/changelog.gz)
function(lumafex_install_package_docs component package)
  install(FILES
    ${PROJECT_BINARY_DIR}/debian/copyright
    ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component})
endfunction()

# The library.
install(TARGETS Lumafex EXPORT LumafexTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT library NAMELINK_COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT library)
lumafex_install_package_docs(library ${LUMAFEX_DEB_LIBRARY})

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
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LUMAFEX_DEB_DEVELOPMENT}/examples
  COMPONENT development)
lumafex_install_package_docs(development ${LUMAFEX_DEB_DEVELOPMENT})

# The tool.
if(TARGET lumafex)
  install(TARGETS lumafex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tool)
  lumafex_install_man_page(${PROJECT_SOURCE_DIR}/tools/lumafex/lumafex.1 tool)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/lumafex/lumafex.bash-completion
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    RENAME lumafex COMPONENT tool)
  lumafex_install_package_docs(tool ${LUMAFEX_DEB_TOOL})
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
      DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${LUMAFEX_DEB_VDEVICE}
      COMPONENT vdevice)
  endif()
  lumafex_install_package_docs(vdevice ${LUMAFEX_DEB_VDEVICE})
endif()

include(LumafexPackage)
