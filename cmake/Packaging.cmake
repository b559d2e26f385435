# The Debian packages (cpack -G DEB), configured with -DCMAKE_INSTALL_PREFIX=/usr so that the
# program looks for the card module and the database where a system keeps them:
#
#   oskerin           the program with its desktop entry, icons and AppStream metainfo, the
#                     administrators' register-card-type and oskerin-diagnose, their manual
#                     pages, and the (empty) smart card database directory
#   oskerin-helpdesk  the help desk's response tool and its manual page: it belongs on the
#                     help desk's workstations, not on every card holder's desktop
#   *-dbgsym          the debug symbols of both; the binaries in the packages are stripped
#
# The tests stay out.
set(OSKERIN_PACKAGE_MAINTAINER "Oskerin maintainers <maintainers@oskerin.example>")

# The smart card database belongs to the package (administrators fill it with
# register-card-type). An empty directory; dpkg keeps it while card types are registered.
install(DIRECTORY DESTINATION ${OSKERIN_SMARTCARD_DB} COMPONENT admin)

# Copyright, changelog (gzip -9n) and lintian overrides (each with its reason) per package.
find_program(OSKERIN_GZIP gzip REQUIRED)
# A Debian revision of our own packaging of the upstream version; the changelog's top entry
# takes both from here (PROJECT_VERSION is the one place the version is written).
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(changelog ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog ${changelog} @ONLY)
add_custom_command(OUTPUT ${changelog}.gz
  COMMAND ${OSKERIN_GZIP} -9nkf ${changelog}
  DEPENDS ${changelog} VERBATIM)
add_custom_target(debian_changelog ALL DEPENDS ${changelog}.gz)
foreach(package IN ITEMS oskerin oskerin-helpdesk)
  if(package STREQUAL "oskerin")
    set(component admin)
  else()
    set(component helpdesk)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright ${changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/${package}.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ COMPONENT ${component})
endforeach()

add_subdirectory(docs/man)

set(CPACK_PACKAGE_NAME oskerin)
set(CPACK_PACKAGE_VENDOR "Oskerin")
set(CPACK_PACKAGE_CONTACT "${OSKERIN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL oskerin admin helpdesk)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Binaries are stripped into the packages; their debug information goes to -dbgsym packages
# (under /usr/lib/debug/.build-id), as Debian's own builds do.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianDebugPackages.cmake)
# The shared-library dependencies (Qt 6, libpcsclite1, libcrypto, the C++ runtime) are read
# from the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_OSKERIN_PACKAGE_NAME oskerin)
# The PC/SC service the program talks to; the dialog's Japanese face; Qt's Wayland plugin, so
# that on a Wayland desktop the dialog is a native window (without it Qt falls back to X11
# through XWayland).
set(CPACK_DEBIAN_OSKERIN_PACKAGE_DEPENDS "pcscd")
# The front end reaches the Wayland connection of Qt's windows through a header of Qt's own
# (WaylandActivation): it runs with the Qt it was built against, which libqt6core6 names.
if(OSKERIN_BUILD_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Core)
  string(APPEND CPACK_DEBIAN_OSKERIN_PACKAGE_DEPENDS ", qt6-base-abi (= ${Qt6Core_VERSION})")
endif()
set(CPACK_DEBIAN_OSKERIN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic, qt6-wayland")
set(CPACK_DEBIAN_OSKERIN_DESCRIPTION
"unblock a smart card PIN by challenge and response with the help desk
Oskerin is a small dialog that unblocks the user PIN of a smart card. The card
holder inserts the blocked card and starts it; it shows an 8-byte challenge,
which the holder reads to the help desk. The help desk reads back the
response; the holder types it and a new PIN twice, and the card is unblocked
through the card maker's card module.

The card module (libzrxcdm32.so) comes from the card maker and is installed
separately. Administrators register the card types it serves with
register-card-type; oskerin-diagnose shows step by step why the program stops
at start-up. The program's texts are Japanese.")

set(CPACK_DEBIAN_HELPDESK_PACKAGE_NAME oskerin-helpdesk)
set(CPACK_DEBIAN_HELPDESK_DESCRIPTION
"help desk's response tool for Oskerin PIN unblocking
helpdesk-response computes the response that the help desk reads back to a
card holder for the challenge that Oskerin shows, with the card's
administrator key.

It is meant for the help desk's workstations; card holders need only the
oskerin package.")

if(OSKERIN_CPACK_PROJECT_CONFIG)
  set(CPACK_PROJECT_CONFIG_FILE ${OSKERIN_CPACK_PROJECT_CONFIG})  # the packages' time
endif()
include(CPack)
cpack_add_component_group(oskerin)
cpack_add_component_group(helpdesk)
cpack_add_component(oskerin GROUP oskerin)
cpack_add_component(admin GROUP oskerin)
cpack_add_component(helpdesk GROUP helpdesk)
