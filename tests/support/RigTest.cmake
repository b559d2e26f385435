# oskerin_add_rig_test: adds a CTest test that runs a command under the rig
# (tests/support/rig): a private pcscd with the vpcd reader, optional virtual cards, and
# optionally a smart card database and a card module directory mounted over the build's
# configured paths. Rig tests run in namespaces of their own, so they may run in parallel.
#
#   oskerin_add_rig_test(NAME <name> COMMAND <command> [<arg>...]
#                        [NO_READER]
#                        [CARD "<virtual-card args>"] [CARD2 "<virtual-card args>"]
#                        [DATABASE <dir>] [MODULE_DIR <dir>]
#                        [TIMEOUT <seconds>]           (default 120)
#                        [LABELS <label>...]           (added to "rig")
#                        [PATH <dir>...]               (put in front of PATH)
#                        [ENVIRONMENT <NAME=value>...]
#                        [WORKING_DIRECTORY <dir>])
#
# CARD "" starts a card with the defaults (T=1, PIN 1234, the rig's test key). The card
# arguments are split at white space. The command finds the cards' control sockets and the
# administrator key in its environment (see VirtualCardControl.h). Example:
#
#   oskerin_add_rig_test(NAME card_transmit_t0 COMMAND $<TARGET_FILE:card_rig_tests>
#                        --gtest_filter=TransmitT0.* CARD "--protocol T0")
#
# A GoogleTest program named as $<TARGET_FILE:target> may be run by several rig tests, each
# with a part of its cases (--gtest_filter). oskerin_rig_registration_checks(), called once
# after all test folders, adds for each program run with a filter a unit test
# <target>_registered that fails when a case of the program is in no rig test's filter, and
# <target>_renamed that shows a filter selecting none of its cases failing (the shared
# main's rule).

set(OSKERIN_RIG_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/rig CACHE INTERNAL "")
set(OSKERIN_RIG_BIN_DIR ${PROJECT_BINARY_DIR}/tests/support/bin CACHE INTERNAL "")

function(oskerin_add_rig_test)
  cmake_parse_arguments(PARSE_ARGV 0 RIG "NO_READER"
    "NAME;CARD;CARD2;DATABASE;MODULE_DIR;TIMEOUT;WORKING_DIRECTORY"
    "COMMAND;LABELS;PATH;ENVIRONMENT")
  if(NOT RIG_NAME OR NOT RIG_COMMAND)
    message(FATAL_ERROR "oskerin_add_rig_test needs NAME and COMMAND")
  endif()
  if(NOT RIG_TIMEOUT)
    set(RIG_TIMEOUT 120)
  endif()
  set(rig_args --bin ${OSKERIN_RIG_BIN_DIR} --timeout ${RIG_TIMEOUT}
      --path $<TARGET_FILE_DIR:helpdesk-response>)
  foreach(dir IN LISTS RIG_PATH)
    list(APPEND rig_args --path ${dir})
  endforeach()
  if(RIG_NO_READER)
    list(APPEND rig_args --no-reader)
  endif()
  # CARD "" is a card with the defaults; cmake_parse_arguments cannot tell an empty value
  # from an absent keyword, so look for the keywords themselves.
  set(has_card OFF)
  set(has_card2 OFF)
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 0 ${last})
    if("${ARGV${i}}" STREQUAL "CARD")
      set(has_card ON)
    elseif("${ARGV${i}}" STREQUAL "CARD2")
      set(has_card2 ON)
    endif()
  endforeach()
  # An empty list element would vanish on the way to add_test: the rig takes "default".
  if(has_card)
    if("${RIG_CARD}" STREQUAL "")
      set(RIG_CARD default)
    endif()
    list(APPEND rig_args --card "${RIG_CARD}")
  endif()
  if(has_card2)
    if("${RIG_CARD2}" STREQUAL "")
      set(RIG_CARD2 default)
    endif()
    list(APPEND rig_args --card2 "${RIG_CARD2}")
  endif()
  if(RIG_DATABASE)
    list(APPEND rig_args --database ${RIG_DATABASE} --db-target ${OSKERIN_SMARTCARD_DB})
  endif()
  if(RIG_MODULE_DIR)
    list(APPEND rig_args --module-dir ${RIG_MODULE_DIR} --module-target ${OSKERIN_SYSTEM_DIR})
  endif()
  set(wd_args)
  if(RIG_WORKING_DIRECTORY)
    set(wd_args WORKING_DIRECTORY ${RIG_WORKING_DIRECTORY})
  endif()
  oskerin_rig_note_program(${RIG_COMMAND})
  add_test(NAME ${RIG_NAME} COMMAND ${OSKERIN_RIG_SCRIPT} ${rig_args} -- ${RIG_COMMAND} ${wd_args})
  # CTest's own limit lies beyond the rig's, so the rig reports the timeout itself.
  math(EXPR ctest_timeout "${RIG_TIMEOUT} + 30")
  set_tests_properties(${RIG_NAME} PROPERTIES LABELS "rig;${RIG_LABELS}" TIMEOUT ${ctest_timeout})
  if("thread" IN_LIST RIG_LABELS)
    oskerin_thread_tests(virtual-card virtual-card-ctl rig-pcsc helpdesk-response)  # the rig's programs
  endif()
  if(RIG_ENVIRONMENT)
    set_tests_properties(${RIG_NAME} PROPERTIES ENVIRONMENT "${RIG_ENVIRONMENT}")
  endif()
endfunction()

# Notes which cases of a program a rig test runs: the positive patterns of its
# --gtest_filter, or all of them ("*") without one. The programs run with a filter at least
# once are the GoogleTest programs the checks cover; commands of other kinds are left alone.
function(oskerin_rig_note_program program)
  if(NOT program MATCHES "^\\$<TARGET_FILE:([^>]+)>$")
    return()
  endif()
  set(target ${CMAKE_MATCH_1})
  set(patterns "*")
  foreach(arg IN LISTS ARGN)
    if(arg MATCHES "^--gtest_filter=([^-]*)")
      set(patterns ${CMAKE_MATCH_1})
      set_property(GLOBAL APPEND PROPERTY OSKERIN_RIG_PROGRAMS ${target})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY OSKERIN_RIG_PATTERNS_${target} ${patterns})
endfunction()

function(oskerin_rig_registration_checks)
  get_property(programs GLOBAL PROPERTY OSKERIN_RIG_PROGRAMS)
  if(NOT programs)
    return()
  endif()
  list(REMOVE_DUPLICATES programs)
  foreach(target IN LISTS programs)
    get_property(patterns GLOBAL PROPERTY OSKERIN_RIG_PATTERNS_${target})
    if(NOT "*" IN_LIST patterns)
      list(JOIN patterns ":" filter)
      add_test(NAME ${target}_registered
               COMMAND ${OSKERIN_FILTER_CHECK} registered $<TARGET_FILE:${target}> ${filter})
      set_tests_properties(${target}_registered PROPERTIES LABELS unit)
    endif()
    oskerin_add_filter_check(${target}_renamed $<TARGET_FILE:${target}>
                             NoSuchSuite.RenamedCase fail)
  endforeach()
endfunction()
