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
