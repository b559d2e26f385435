# The Windows cross build's tests run under Wine (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR)
# in one Wine prefix inside the build tree, made by the fixture test windows_prefix before
# every other test. Its desktop takes the X display in DISPLAY when the prefix is made, and
# the tests that show windows use it: start one X display (Xvfb) and export DISPLAY before
# ctest, and a persistent `wineserver -p` for that prefix to save Wine's start-up per test
# (scripts/test does both). The tests run with the Japanese locale, so that Wine's ANSI code
# page is 932: generate ja_JP.UTF-8 first (localedef -i ja_JP -f UTF-8 ja_JP.UTF-8).
#
# Sets OSKERIN_WINE (the Wine program), OSKERIN_TEST_ENVIRONMENT (the environment of a test
# in the prefix) and OSKERIN_TEST_FIXTURE (the prefix's fixture), which oskerin_add_unit_test
# and the tests of tests/windows use.

set(OSKERIN_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix CACHE PATH "Wine prefix of the tests")
# Shortcuts made in the prefix (by the installer) stay out of the Linux desktop's menus.
set(OSKERIN_TEST_ENVIRONMENT
  WINEPREFIX=${OSKERIN_WINE_PREFIX}
  WINEDEBUG=-all
  WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=
  LC_ALL=ja_JP.UTF-8)
set(OSKERIN_TEST_FIXTURE wine_prefix)
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(OSKERIN_WINE ${CMAKE_CROSSCOMPILING_EMULATOR})
else()
  set(OSKERIN_WINE wine)
endif()

add_test(NAME windows_prefix
         COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/../windows/make-prefix.sh ${OSKERIN_WINE_PREFIX}
                 ${OSKERIN_WINE})
set_tests_properties(windows_prefix PROPERTIES
  LABELS windows ENVIRONMENT "${OSKERIN_TEST_ENVIRONMENT}" FIXTURES_SETUP ${OSKERIN_TEST_FIXTURE})
