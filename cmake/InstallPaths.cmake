# The two paths the Linux program is built with: where it loads the card module from and the
# root of the smart card database. Both are compiled in; nothing at run time changes them.
#
# Each is a cache variable that follows the install prefix until it is given another value:
# a tree first configured with the default prefix (/usr/local) and then with
# -DCMAKE_INSTALL_PREFIX=/usr loads the module from /usr/lib/<arch>, not from /usr/local/lib,
# which is group-writable on Debian (root:staff 2775). A value other than the default stays,
# whatever the prefix does later (a value equal to the default counts as the default); the
# empty string hands it back to the prefix.
#
# Include after GNUInstallDirs, and capture the previous prefix before including it:
#   set(OSKERIN_PREVIOUS_PREFIX "$CACHE{_GNUInstallDirs_LAST_CMAKE_INSTALL_PREFIX}")
#   include(GNUInstallDirs)
#   include(cmake/InstallPaths.cmake)

# The default GNUInstallDirs gives for an absolute directory under PREFIX; RELATIVE is the
# relative form (lib, lib/x86_64-linux-gnu, etc). sysconfdir is special under / and /usr
# (/etc) and /opt/... (/etc/opt/...), as GNUInstallDirs has it.
function(_oskerin_prefix_dir out prefix relative kind)
  if(kind STREQUAL "sysconf")
    if(prefix MATCHES "^/usr/?$" OR prefix STREQUAL "/")
      set(dir "/${relative}")
    elseif(prefix MATCHES "^/opt/")
      set(dir "/${relative}${prefix}")
    else()
      set(dir "${prefix}/${relative}")
    endif()
  else()
    set(dir "${prefix}/${relative}")
  endif()
  string(REGEX REPLACE "//+" "/" dir "${dir}")
  set(${out} "${dir}" PARENT_SCOPE)
endfunction()

# oskerin_prefix_path(VAR DEFAULT DOC [LEGACY value...]): defines the cache path VAR.
# DEFAULT is the value under the current prefix. The value is taken as "not set by anyone"
# when it is empty, when it equals the default recorded at the last configure, or, in a tree
# configured before that record existed, when it equals one of the LEGACY values (the
# defaults the previous prefix gave).
function(oskerin_prefix_path var default doc)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "LEGACY")
  set(record _OSKERIN_DEFAULT_${var})
  set(follow TRUE)
  if(DEFINED CACHE{${var}} AND NOT "$CACHE{${var}}" STREQUAL "")
    set(value "$CACHE{${var}}")
    if(DEFINED CACHE{${record}})
      if(NOT value STREQUAL "$CACHE{${record}}")
        set(follow FALSE)
      endif()
    elseif(NOT value IN_LIST arg_LEGACY)
      set(follow FALSE)
    endif()
  endif()
  if(follow)
    set(${var} "${default}" CACHE PATH "${doc} (follows the install prefix unless set)" FORCE)
  else()
    # Set by someone: keep it, but give it the cache type and text it would have had.
    set(${var} "$CACHE{${var}}" CACHE PATH "${doc} (follows the install prefix unless set)"
        FORCE)
  endif()
  set(${record} "${default}" CACHE INTERNAL "default of ${var} at the last configure")
  # The program loads a module from here and trusts what it finds: a relative path would be
  # looked up from whatever directory the program is started in.
  if(NOT IS_ABSOLUTE "$CACHE{${var}}")
    message(FATAL_ERROR "${var} must be an absolute path, not \"$CACHE{${var}}\"")
  endif()
endfunction()

if(NOT WIN32)
  # What an earlier configure under OSKERIN_PREVIOUS_PREFIX made the defaults, for build trees
  # configured before the defaults were recorded.
  set(_legacy_system_dirs)
  set(_legacy_databases)
  if(DEFINED OSKERIN_PREVIOUS_PREFIX AND NOT OSKERIN_PREVIOUS_PREFIX STREQUAL "")
    set(_libdirs lib lib64)
    if(CMAKE_LIBRARY_ARCHITECTURE)
      list(APPEND _libdirs lib/${CMAKE_LIBRARY_ARCHITECTURE})
    endif()
    foreach(_libdir IN LISTS _libdirs)
      _oskerin_prefix_dir(_dir "${OSKERIN_PREVIOUS_PREFIX}" "${_libdir}" lib)
      list(APPEND _legacy_system_dirs "${_dir}")
    endforeach()
    _oskerin_prefix_dir(_dir "${OSKERIN_PREVIOUS_PREFIX}" etc sysconf)
    list(APPEND _legacy_databases "${_dir}/oskerin/smartcards")
  endif()

  oskerin_prefix_path(OSKERIN_SYSTEM_DIR "${CMAKE_INSTALL_FULL_LIBDIR}"
    "Directory the card module is loaded from" LEGACY ${_legacy_system_dirs})
  oskerin_prefix_path(OSKERIN_SMARTCARD_DB "${CMAKE_INSTALL_FULL_SYSCONFDIR}/oskerin/smartcards"
    "Root of the smart card database (one directory per registered card type)"
    LEGACY ${_legacy_databases})
  message(STATUS "Card module directory: ${OSKERIN_SYSTEM_DIR}")
  message(STATUS "Smart card database: ${OSKERIN_SMARTCARD_DB}")
endif()
