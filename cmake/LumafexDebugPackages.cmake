# SPDX-License-Identifier: LGPL-2.1-or-later
# Run by cpack once the packages are made (CPACK_POST_BUILD_SCRIPTS): mends
# the -dbgsym packages that CPack's DEB generator makes. Its md5sums name
# the files by the staging folder's absolute path, which dpkg --verify and
# lintian then cannot find, and the packages have no documentation folder.
# Each is unpacked, given md5sums by the paths inside the package and, as
# Debian's own debug packages have, usr/share/doc/<package>-dbgsym as a link
# to the folder of the package whose symbols it holds (on which it depends
# at the same version), its files made read-only data, and packed again.
find_program(LUMAFEX_DPKG_DEB dpkg-deb REQUIRED)

foreach(package_file IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package_file MATCHES "-dbgsym_[^/]*\\.ddeb$")
    continue()
  endif()
  set(tree ${package_file}.tree)
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${LUMAFEX_DPKG_DEB} --raw-extract ${package_file} ${tree}
    COMMAND_ERROR_IS_FATAL ANY)

  file(STRINGS ${tree}/DEBIAN/control package_line REGEX "^Package: ")
  string(REGEX REPLACE "^Package: (.*)-dbgsym$" "\\1" owner "${package_line}")
  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${owner} ${tree}/usr/share/doc/${owner}-dbgsym SYMBOLIC)

  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/usr/*)
  list(SORT files)
  set(md5sums "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK ${tree}/${file})
      # Symbol files are data, not programs, as Debian ships them.
      file(CHMOD ${tree}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE
           GROUP_READ WORLD_READ)
      file(MD5 ${tree}/${file} sum)
      string(APPEND md5sums "${sum}  ${file}\n")
    endif()
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")

  execute_process(
    COMMAND ${LUMAFEX_DPKG_DEB} --root-owner-group --build ${tree} ${package_file}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
