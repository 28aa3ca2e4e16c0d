# SPDX-License-Identifier: LGPL-2.1-or-later
# The Debian packages, made by `cpack --config build/CPackConfig.cmake`:
# one per install component (see LumafexInstall.cmake), and beside each
# package with programs a -dbgsym package with their debug symbols, which
# are taken out of the binaries shipped.
#
# The library and its development files are apart, as Debian has them: a
# host application needs only liblumafex1 at run time, liblumafex1 can be
# installed for several architectures at once (multiarch), and the day a
# second ABI comes, liblumafex2 installs beside it while liblumafex-dev
# moves on.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumafex)
set(CPACK_PACKAGE_VENDOR "Lumafex")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${LUMAFEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${LUMAFEX_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE lumafex)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The installation runs with DESTDIR, so that what is written at install
# time (the pkg-config file) names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL library development)
if(TARGET lumafex)
  list(APPEND CPACK_COMPONENTS_ALL tool)
endif()
if(TARGET lumafex-vdevice)
  list(APPEND CPACK_COMPONENTS_ALL vdevice)
endif()

# Dependencies on other packages' libraries are read from the binaries by
# dpkg-shlibdeps, so they name the Debian packages of the libraries
# actually linked; the ones on packages of this build are given here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/LumafexDebugPackages.cmake)
# The shlibs file of liblumafex1 (CPack makes it for every package with a
# versioned library, so only that one): a host built against 1.0.0 runs on
# any later 1.x.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME ${LUMAFEX_DEB_LIBRARY})
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
# The loader's cache is brought up to date by dpkg's trigger. The symbols
# file lists the exported ABI, every symbol there since 1.0.0; the package
# test checks that the library exports exactly these.
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_EXTRA
  ${CMAKE_CURRENT_LIST_DIR}/debian/triggers
  ${CMAKE_CURRENT_LIST_DIR}/debian/symbols)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION
  "host-side servicing of Apple mobile devices
libLumafex watches for iPhones, iPads and other Apple mobile devices
attaching and detaching, brings them up (connection, pairing, session),
reads their properties, moves them into and out of recovery mode, and
copies files and trees over AFC and the crash-report service, behind a
flat C interface. It reaches devices through usbmuxd and libimobiledevice.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${LUMAFEX_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${LUMAFEX_DEB_LIBRARY} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
  "host-side servicing of Apple mobile devices - development files
The headers of libLumafex (Lumafex.h, LumafexRunLoop.h), its pkg-config
file and its CMake package (find_package(Lumafex), target
Lumafex::Lumafex), for building hosts of the library, with a minimal host
as an example.")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME ${LUMAFEX_DEB_TOOL})
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
# The tool carries the library's code itself (lumafex_internal), so it
# depends only on what dpkg-shlibdeps finds it links. (Were it to link
# libLumafex.so again, dpkg-shlibdeps would not see that library, which is
# of this build: the package test fails then, until it is named here.)
# Real devices are reached through the usbmuxd daemon; `lumafex demo` runs
# on the virtual device.
set(CPACK_DEBIAN_TOOL_PACKAGE_RECOMMENDS usbmuxd)
set(CPACK_DEBIAN_TOOL_PACKAGE_SUGGESTS ${LUMAFEX_DEB_VDEVICE})
set(CPACK_DEBIAN_TOOL_DESCRIPTION
  "command-line tool for servicing Apple mobile devices
lumafex lists attached iPhones and iPads, brings them up and pairs with
them, shows their properties, copies files, trees and crash reports to and
from them, and moves them into and out of recovery mode, through
libLumafex. With the lumafex-vdevice package, `lumafex demo` shows all of
it on a virtual device.")

set(CPACK_DEBIAN_VDEVICE_PACKAGE_NAME ${LUMAFEX_DEB_VDEVICE})
set(CPACK_DEBIAN_VDEVICE_PACKAGE_SECTION devel)
# umockdev's preload library, which the USB testbed starts with, is loaded
# by name and so not seen by dpkg-shlibdeps.
if(TARGET lumafex-vdevice-usb)
  set(CPACK_DEBIAN_VDEVICE_PACKAGE_DEPENDS umockdev)
endif()
set(CPACK_DEBIAN_VDEVICE_DESCRIPTION
  "virtual Apple mobile device behind a usbmuxd socket
lumafex-vdevice serves the usbmuxd protocol on a UNIX socket with simulated
iPhones behind it: lockdownd with real pairing and TLS sessions, AFC over a
local folder, the crash-report services, and, on a umockdev USB testbed,
recovery and DFU mode. Unchanged clients of the usbmuxd stack, such as
libimobiledevice's tools, reach it with USBMUXD_SOCKET_ADDRESS, so tests
of device software run without hardware.")

include(CPack)
