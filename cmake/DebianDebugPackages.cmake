# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS): finishes the -dbgsym
# packages the way Debian's own are. CPack 3.25 writes their md5sums with the paths of its
# staging directory instead of the packaged ones, leaves the .debug files executable, and
# gives them no documentation directory. Each is unpacked, mended and packed again:
#   - md5sums lists every file by its packaged path;
#   - the .debug files are mode 0644;
#   - /usr/share/doc/NAME-dbgsym is a link to the doc directory of NAME, on which the debug
#     package depends (copyright and changelog are found there).
find_program(DPKG_DEB dpkg-deb REQUIRED)

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.ddeb$")
    continue()
  endif()
  execute_process(COMMAND ${DPKG_DEB} -f ${package} Package Depends
                  OUTPUT_VARIABLE fields COMMAND_ERROR_IS_FATAL ANY)
  if(NOT fields MATCHES "Package: ([^\n]+)-dbgsym\nDepends: ([^ \n]+) ")
    message(FATAL_ERROR "${package}: not a debug package of one other package:\n${fields}")
  endif()
  set(name ${CMAKE_MATCH_1})
  if(NOT CMAKE_MATCH_2 STREQUAL name)
    message(FATAL_ERROR "${package}: ${name}-dbgsym does not depend on ${name}")
  endif()

  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-${name})
  file(REMOVE_RECURSE ${tree})
  execute_process(COMMAND ${DPKG_DEB} -R ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)

  file(GLOB_RECURSE debug_files RELATIVE ${tree} ${tree}/usr/lib/debug/*)
  list(SORT debug_files)
  set(md5sums "")
  foreach(file IN LISTS debug_files)
    file(CHMOD ${tree}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    file(MD5 ${tree}/${file} sum)
    string(APPEND md5sums "${sum}  ${file}\n")
  endforeach()
  file(WRITE ${tree}/DEBIAN/md5sums "${md5sums}")
  file(CHMOD ${tree}/DEBIAN/md5sums FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

  file(MAKE_DIRECTORY ${tree}/usr/share/doc)
  file(CREATE_LINK ${name} ${tree}/usr/share/doc/${name}-dbgsym SYMBOLIC)

  file(REMOVE ${package})
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${package}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
