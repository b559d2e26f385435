# The Debian package (cpack -G DEB): the program with its desktop entry and icons, and the
# administrators' tool that registers card types. The help-desk response tool and the tests
# stay out. Configure with -DCMAKE_INSTALL_PREFIX=/usr for a package, so that the program
# looks for the card module and the database where a system keeps them.
set(CPACK_PACKAGE_NAME oskerin)
set(CPACK_PACKAGE_VENDOR "Oskerin")
set(CPACK_PACKAGE_CONTACT "Oskerin maintainers <oskerin@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Unblock a smart card PIN by challenge and response with the help desk")
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL oskerin admin)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared-library dependencies (Qt 6, libpcsclite1, the C++ runtime) are read from the
# binary; the PC/SC service it talks to is named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "pcscd, libpcsclite1")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-ipafont-gothic")
include(CPack)
