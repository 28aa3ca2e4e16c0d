# SPDX-License-Identifier: LGPL-2.1-or-later
# Where an installation puts what: GNUInstallDirs, with the library in the
# multiarch folder (lib/x86_64-linux-gnu) on Debian and its derivatives
# whatever the prefix. GNUInstallDirs picks that folder only for /usr; taking
# it for every prefix lets one build tree both install under /usr/local or a
# home folder (where the loader, pkg-config and find_package look on those
# systems as well) and make the Debian packages, whose prefix is /usr.
# -DCMAKE_INSTALL_LIBDIR=... still chooses another. A build folder made
# before this rule, to which GNUInstallDirs gave "lib" (it leaves its
# _GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX), is moved over once.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT LUMAFEX_MULTIARCH_LIBDIR_CHOSEN)
  set(multiarch_libdir lib/${CMAKE_LIBRARY_ARCHITECTURE})
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
    set(CMAKE_INSTALL_LIBDIR ${multiarch_libdir} CACHE PATH
        "Object code libraries (lib)")
  elseif(CMAKE_INSTALL_LIBDIR STREQUAL "lib" AND
         DEFINED CACHE{_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX})
    set_property(CACHE CMAKE_INSTALL_LIBDIR PROPERTY VALUE ${multiarch_libdir})
  endif()
  set(LUMAFEX_MULTIARCH_LIBDIR_CHOSEN ON CACHE INTERNAL "")
endif()
include(GNUInstallDirs)

# The virtual device's USB module, private to it, and the way there from the
# program's own folder: the program looks for it relative to itself, so that
# an installed tree still works once moved or unpacked somewhere else.
set(LUMAFEX_VDEVICE_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/lumafex-vdevice)
file(RELATIVE_PATH LUMAFEX_VDEVICE_MODULE_DIR_FROM_PROGRAM
  ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${LUMAFEX_VDEVICE_MODULE_DIR})
