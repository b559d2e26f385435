# Helpers for the test folders (rig tests: RigTest.cmake).
#
# oskerin_add_unit_test(<target> SOURCES <file>... [LIBRARIES <target>...] [LABELS <label>...]
#                       [TIMEOUT <seconds>] [EXPORTS]
#                       [LINUX_ONLY|WINDOWS_ONLY REASON <why>])
#   A GoogleTest program linking LIBRARIES in the order given, then oskerin_gtest_main (the
#   project's main: tests/support/gtest-main), built with the project's warnings. TIMEOUT
#   bounds each test; EXPORTS lets modules the program loads call back into it
#   (ENABLE_EXPORTS).
#   The same line serves both builds. In the Linux build its tests are labelled `unit` and
#   LABELS: with unit alone CTest lists the tests by running the program after the build;
#   with more labels they are found in the sources at configure time instead (discovery would
#   split the label list). In the Windows cross build the program is one CTest test of that
#   name, labelled `windows`, `unit` and LABELS, which the toolchain's emulator (Wine) runs in
#   the tests' shared prefix (OSKERIN_TEST_ENVIRONMENT, fixture OSKERIN_TEST_FIXTURE): one Wine
#   start per program, and no program run at build time to list its cases.
#   LINUX_ONLY or WINDOWS_ONLY, with the REASON, keeps a program out of the other build's
#   tests: there the target is still defined (so that the lines after it hold) but neither
#   built by default nor run. A source file for one platform only is chosen with
#   $<$<PLATFORM_ID:Linux>:File.cpp> (or Windows) in SOURCES, with a comment saying why.
#
#   oskerin_add_unit_test(platform_card_listing_tests SOURCES CardListingTest.cpp
#                         LIBRARIES pcsc_card_listing test_support)
#
# oskerin_add_filter_check(<test> <program> <filter> pass|fail)
#   A unit test that runs the GoogleTest program with --gtest_filter=<filter>: pass, it must
#   succeed; fail, it must fail because a pattern of the filter selects no test that ran.
#   In the Windows build the program runs under Wine, labelled `windows` and `unit`.
#
# oskerin_test_path(<variable> <path>)
#   <path> for a C string literal in a test program (the Wine path in the Windows build).
#
# oskerin_test_headers(<target>)
#   The test program compiles with the precompiled GoogleTest headers
#   (support/test-headers); oskerin_add_unit_test does it for its programs.
#
# oskerin_thread_tests(<target>...)
#   Adds programs to the `thread_tests` target, which builds only what the tests labelled
#   `thread` run (the ThreadSanitizer build of scripts/test). oskerin_add_unit_test and
#   oskerin_add_rig_test add their own programs when LABELS has thread.
#
# oskerin_add_test_database(NAME <test> DIR <dir> FIXTURE <fixture> [LABELS <label>...]
#                           CARD <name> <module file> <ATR hex> <mask hex> [CARD ...])
#   A test that makes a smart card database in DIR (emptied first) with tools/register-card-
#   type, one card type per CARD; it sets up FIXTURE for the tests that read DIR.
#
#   oskerin_add_test_database(NAME my_db DIR ${CMAKE_CURRENT_BINARY_DIR}/db FIXTURE my_db
#     LABELS rig CARD "ZRX Test Card" libzrxcdm32.so 3B85015A52580001D5 FFFFFFFFFFFFFFFFFF)

function(oskerin_add_unit_test target)
  cmake_parse_arguments(PARSE_ARGV 1 UNIT "EXPORTS;LINUX_ONLY;WINDOWS_ONLY" "TIMEOUT;REASON"
                        "SOURCES;LIBRARIES;LABELS")
  if(NOT UNIT_SOURCES OR UNIT_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "oskerin_add_unit_test(${target}): SOURCES needed; unknown: ${UNIT_UNPARSED_ARGUMENTS}")
  endif()
  if((UNIT_LINUX_ONLY OR UNIT_WINDOWS_ONLY) AND NOT UNIT_REASON)
    message(FATAL_ERROR "oskerin_add_unit_test(${target}): LINUX_ONLY and WINDOWS_ONLY need a REASON")
  endif()
  if(UNIT_LINUX_ONLY AND UNIT_WINDOWS_ONLY)
    message(FATAL_ERROR "oskerin_add_unit_test(${target}): LINUX_ONLY or WINDOWS_ONLY, not both")
  endif()
  set(skipped OFF)
  if((WIN32 AND UNIT_LINUX_ONLY) OR (NOT WIN32 AND UNIT_WINDOWS_ONLY))
    set(skipped ON)
  endif()

  if(skipped)
    add_executable(${target} EXCLUDE_FROM_ALL ${UNIT_SOURCES})
  else()
    add_executable(${target} ${UNIT_SOURCES})
  endif()
  target_link_libraries(${target} PRIVATE ${UNIT_LIBRARIES} oskerin_gtest_main)
  oskerin_warnings(${target})
  oskerin_test_headers(${target})
  if(UNIT_EXPORTS)
    set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  endif()
  if(skipped)
    return()
  endif()
  if("thread" IN_LIST UNIT_LABELS AND NOT WIN32)
    oskerin_thread_tests(${target})
  endif()
  set(properties)
  if(UNIT_TIMEOUT)
    set(properties TIMEOUT ${UNIT_TIMEOUT})
  endif()
  if(WIN32)
    # CTest runs the target through CMAKE_CROSSCOMPILING_EMULATOR.
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES LABELS "windows;unit;${UNIT_LABELS}"
      ENVIRONMENT "${OSKERIN_TEST_ENVIRONMENT}" FIXTURES_REQUIRED "${OSKERIN_TEST_FIXTURE}"
      ${properties})
  elseif(UNIT_LABELS)
    gtest_add_tests(TARGET ${target} SOURCES ${UNIT_SOURCES} TEST_LIST tests)
    set_tests_properties(${tests} PROPERTIES LABELS "unit;${UNIT_LABELS}" ${properties})
  else()
    gtest_discover_tests(${target} PROPERTIES LABELS unit ${properties})
  endif()
endfunction()

set(OSKERIN_FILTER_CHECK ${CMAKE_CURRENT_LIST_DIR}/gtest-main/filter-check.sh CACHE INTERNAL "")

function(oskerin_add_filter_check test program filter outcome)
  add_test(NAME ${test} COMMAND ${OSKERIN_FILTER_CHECK} run ${program} ${filter} ${outcome})
  if(WIN32)
    # The script runs the program through the emulator it is given.
    set_tests_properties(${test} PROPERTIES LABELS "windows;unit" FIXTURES_REQUIRED
      "${OSKERIN_TEST_FIXTURE}" ENVIRONMENT
      "${OSKERIN_TEST_ENVIRONMENT};OSKERIN_TEST_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}")
  else()
    set_tests_properties(${test} PROPERTIES LABELS unit)
  endif()
endfunction()

# oskerin_test_path(<variable> <path>)
#   <path> as the test programs see it, written for a C string literal: unchanged on Linux;
#   in the Windows build the path under Wine (drive Z: is the root of the Linux file system).
function(oskerin_test_path out path)
  if(WIN32)
    string(REPLACE "/" "\\\\" native "${path}")
    set(${out} "Z:${native}" PARENT_SCOPE)
  else()
    set(${out} "${path}" PARENT_SCOPE)
  endif()
endfunction()

function(oskerin_test_headers target)
  target_precompile_headers(${target} REUSE_FROM oskerin_test_headers)
  if(NOT WIN32)
    target_compile_options(${target} PRIVATE -pthread)  # as the header was made
  endif()
endfunction()

function(oskerin_thread_tests)
  set_property(GLOBAL APPEND PROPERTY OSKERIN_THREAD_TEST_TARGETS ${ARGN})
endfunction()

function(oskerin_add_test_database)
  cmake_parse_arguments(PARSE_ARGV 0 DB "" "NAME;DIR;FIXTURE" "LABELS;CARD")
  # Each CARD keyword starts four values; collect every CARD's, not only the last one's.
  set(cards)
  set(in_card OFF)
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "CARD")
      set(in_card ON)
    elseif(arg MATCHES "^(NAME|DIR|FIXTURE|LABELS)$")
      set(in_card OFF)
    elseif(in_card)
      list(APPEND cards "${arg}")
    endif()
  endforeach()
  list(LENGTH cards count)
  math(EXPR rest "${count} % 4")
  if(NOT DB_NAME OR NOT DB_DIR OR NOT DB_FIXTURE OR count EQUAL 0 OR NOT rest EQUAL 0)
    message(FATAL_ERROR "oskerin_add_test_database needs NAME, DIR, FIXTURE and CARD entries "
                        "of four values (name, module file, ATR, mask)")
  endif()
  add_test(NAME ${DB_NAME} COMMAND sh -c
    "set -e; dir=$1; register=$2; shift 2; rm -rf \"$dir\"; while [ $# -gt 0 ]; do \"$register\" \"$dir\" \"$1\" \"$2\" \"$3\" \"$4\"; shift 4; done"
    sh ${DB_DIR} ${PROJECT_SOURCE_DIR}/tools/register-card-type ${cards})
  set_tests_properties(${DB_NAME} PROPERTIES FIXTURES_SETUP ${DB_FIXTURE})
  if(DB_LABELS)
    set_tests_properties(${DB_NAME} PROPERTIES LABELS "${DB_LABELS}")
  endif()
endfunction()
