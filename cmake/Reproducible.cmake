# Reproducible builds: the same commit built in any directory at any time gives the same
# binaries and packages, byte for byte.
#
#   - No build paths inside: the source and build directories are mapped to "." and "build"
#     in everything the compiler writes (debug information, __FILE__, the assertions' texts).
#   - No build times inside: one time stands for the build, SOURCE_DATE_EPOCH from the
#     environment or else the time of the commit being built (git). Qt's resource compiler
#     writes it as the files' time, cpack and dpkg-deb as the archive members' times.
#     Without either (a source tree without git, no variable set) builds are not
#     reproducible, and configure says so.
#   - The Windows linker writes no time stamp into the executables.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(OSKERIN_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
  find_package(Git QUIET)
  set(OSKERIN_SOURCE_DATE_EPOCH "")
  if(GIT_EXECUTABLE)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE OSKERIN_SOURCE_DATE_EPOCH
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE git_result)
    if(NOT git_result EQUAL 0)
      set(OSKERIN_SOURCE_DATE_EPOCH "")
    endif()
  endif()
endif()
if(NOT OSKERIN_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  message(STATUS "Not reproducible: no SOURCE_DATE_EPOCH and no git commit time")
  set(OSKERIN_SOURCE_DATE_EPOCH "")
else()
  # Every custom command (Qt's resource compiler among them) runs with the time set.
  set_property(GLOBAL PROPERTY RULE_LAUNCH_CUSTOM
               "${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${OSKERIN_SOURCE_DATE_EPOCH}")
  # cpack reads the time from its environment (the packages' member times); set there
  # unless the caller set one.
  set(OSKERIN_CPACK_PROJECT_CONFIG ${PROJECT_BINARY_DIR}/CPackReproducible.cmake)
  file(WRITE ${OSKERIN_CPACK_PROJECT_CONFIG}
       "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n"
       "  set(ENV{SOURCE_DATE_EPOCH} ${OSKERIN_SOURCE_DATE_EPOCH})\n"
       "endif()\n")
endif()

# The build tree may lie inside the source tree: its mapping comes last, so that it wins.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=build)
if(WIN32)
  add_link_options(LINKER:--no-insert-timestamp)
endif()
