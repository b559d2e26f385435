# The program's resource tables (string table, dialog template 102) are kept once, as data
# (resources/strings/StringTable.json, resources/dialog/MainDialog.json). This file turns
# them into what each build consumes:
#   FORMAT cpp: the C++ table that the code compiles (kMessages, or kControls and kMainDialog);
#   FORMAT rc:  a fragment of the Win32 resource script (STRINGTABLE, or DIALOGEX), UTF-8 for
#               `windres -c 65001`.
# and, from the dialog's data, the ids of its controls (TABLE ids FORMAT h): one header that
# the code and the resource script both include, with the dialog::kId* constants for the code
# and the IDC_* macros the resource compiler reads.
#
# Included from a CMakeLists.txt it defines oskerin_resource_table(); run with -P it writes
# one output:
#   cmake -DTABLE=strings|dialog|ids -DFORMAT=cpp|rc|h -DINPUT=<json> -DOUTPUT=<file> -P ResourceTables.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(OSKERIN_RESOURCE_TABLES_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

  # oskerin_resource_table(TABLE strings|dialog|ids FORMAT cpp|rc|h INPUT <json> OUTPUT <file>):
  # a build-time rule that regenerates OUTPUT whenever the data or this script change.
  function(oskerin_resource_table)
    cmake_parse_arguments(PARSE_ARGV 0 ARG "" "TABLE;FORMAT;INPUT;OUTPUT" "")
    add_custom_command(
      OUTPUT ${ARG_OUTPUT}
      COMMAND ${CMAKE_COMMAND} -DTABLE=${ARG_TABLE} -DFORMAT=${ARG_FORMAT}
              -DINPUT=${ARG_INPUT} -DOUTPUT=${ARG_OUTPUT} -P ${OSKERIN_RESOURCE_TABLES_SCRIPT}
      DEPENDS ${ARG_INPUT} ${OSKERIN_RESOURCE_TABLES_SCRIPT}
      COMMENT "Generating ${ARG_TABLE} table (${ARG_FORMAT}) from ${ARG_INPUT}"
      VERBATIM)
  endfunction()
  return()
endif()

# ---- Script mode ----

foreach(var TABLE FORMAT INPUT OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "ResourceTables.cmake: ${var} is not set")
  endif()
endforeach()
if(NOT "${TABLE}:${FORMAT}" MATCHES "^((strings|dialog):(cpp|rc)|ids:h)$")
  message(FATAL_ERROR "ResourceTables.cmake: no FORMAT '${FORMAT}' for TABLE '${TABLE}'")
endif()

file(READ ${INPUT} json)
get_filename_component(input_name ${INPUT} NAME)

# A text as a C++ UTF-16 literal, or as a resource script string. Characters outside ASCII
# stay as they are (UTF-8 on both sides).
function(quoted out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  if(FORMAT STREQUAL "cpp")
    string(REPLACE "\"" "\\\"" text "${text}")
    set(prefix "u")
  else()
    string(REPLACE "\"" "\"\"" text "${text}")
    set(prefix "")
  endif()
  string(REPLACE "\n" "\\n" text "${text}")
  string(REPLACE "\r" "\\r" text "${text}")
  string(REPLACE "\t" "\\t" text "${text}")
  set(${out} "${prefix}\"${text}\"" PARENT_SCOPE)
endfunction()

# Member `key` of the JSON value at the path ARGN (a missing member stops the build).
function(json_get out)
  string(JSON value ERROR_VARIABLE error GET "${json}" ${ARGN})
  if(error)
    message(FATAL_ERROR "${input_name}: ${error}")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# A resource script LANGUAGE statement for a language id (0x0411: primary 0x11, sub 0x01).
function(language_statement out id)
  math(EXPR primary "${id} & 1023" OUTPUT_FORMAT HEXADECIMAL)
  math(EXPR sub "${id} >> 10" OUTPUT_FORMAT HEXADECIMAL)
  set(${out} "LANGUAGE ${primary}, ${sub}" PARENT_SCOPE)
endfunction()

set(content "// Generated from ${input_name} by cmake/ResourceTables.cmake; do not edit.\n")

if(TABLE STREQUAL "strings")
  json_get(language language)
  string(JSON count LENGTH "${json}" texts)
  if(FORMAT STREQUAL "cpp")
    string(APPEND content "constexpr MessageEntry kMessages[] = {\n")
  else()
    language_statement(lang ${language})
    string(APPEND content "${lang}\n\nSTRINGTABLE\nBEGIN\n")
  endif()
  set(previous 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    json_get(first texts ${i} number)
    json_get(text texts ${i} text)
    string(JSON through ERROR_VARIABLE none GET "${json}" texts ${i} through)
    if(none)
      set(through ${first})
    endif()
    if(first LESS_EQUAL previous OR through LESS first OR through GREATER 65535)
      message(FATAL_ERROR "${input_name}: text ${i}: numbers must rise and stay below 65536")
    endif()
    quoted(literal "${text}")
    foreach(number RANGE ${first} ${through})
      if(FORMAT STREQUAL "cpp")
        string(APPEND content "    {${number}, ${literal}},\n")
      else()
        string(APPEND content "    ${number}, ${literal}\n")
      endif()
    endforeach()
    set(previous ${through})
  endforeach()
  if(FORMAT STREQUAL "cpp")
    string(APPEND content "};\n")
  else()
    string(APPEND content "END\n")
  endif()

elseif(TABLE STREQUAL "dialog")
  foreach(key resourceId language width height caption fontPointSize fontFace style
              extendedStyle windowClass)
    json_get(${key} ${key})
  endforeach()
  string(JSON count LENGTH "${json}" controls)
  math(EXPR last "${count} - 1")
  set(rows "")
  foreach(i RANGE ${last})
    foreach(key kind id name text style)
      json_get(control_${key} controls ${i} ${key})
    endforeach()
    if(NOT control_kind MATCHES "^(Button|Static|Edit)$")
      message(FATAL_ERROR "${input_name}: control ${i}: unknown kind '${control_kind}'")
    endif()
    set(rect "")
    foreach(k RANGE 3)
      json_get(value controls ${i} rect ${k})
      list(APPEND rect ${value})
    endforeach()
    quoted(literal "${control_text}")
    if(FORMAT STREQUAL "cpp")
      list(JOIN rect ", " rect_text)
      string(APPEND rows "    {ControlKind::${control_kind}, ${control_id}, \"${control_name}\", "
                         "${literal}, {${rect_text}}, ${control_style}},\n")
    else()
      list(JOIN rect ", " rect_text)
      # The class as its predefined ordinal (Button 0x80, Edit 0x81, Static 0x82), as a
      # dialog template stores the system's classes; windres would store a name as text.
      set(class_ordinal_Button 0x80)
      set(class_ordinal_Edit 0x81)
      set(class_ordinal_Static 0x82)
      string(APPEND rows "    CONTROL ${literal}, ${control_id}, ${class_ordinal_${control_kind}}, "
                         "${control_style}, ${rect_text}\n")
    endif()
  endforeach()

  quoted(caption_literal "${caption}")
  quoted(face_literal "${fontFace}")
  quoted(class_literal "${windowClass}")
  if(FORMAT STREQUAL "cpp")
    math(EXPR language_hex "${language}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND content
      "constexpr ControlTemplate kControls[] = {\n${rows}};\n\n"
      "constexpr DialogTemplate kMainDialog{\n"
      "    ${resourceId},\n    ${language_hex},\n    ${width},\n    ${height},\n"
      "    ${caption_literal},\n    ${fontPointSize},\n    ${face_literal},\n"
      "    ${style},\n    ${extendedStyle},\n    kControls,\n    ${class_literal},\n};\n")
  else()
    language_statement(lang ${language})
    # Weight 400, not italic, DEFAULT_CHARSET: the dialog font as the code builds it.
    string(APPEND content
      "${lang}\n\n"
      "${resourceId} DIALOGEX 0, 0, ${width}, ${height}\n"
      "STYLE ${style}\nEXSTYLE ${extendedStyle}\nCAPTION ${caption_literal}\n"
      "CLASS ${class_literal}\n"
      "FONT ${fontPointSize}, ${face_literal}, 400, 0, 0x1\n"
      "BEGIN\n${rows}END\n")
  endif()

elseif(TABLE STREQUAL "ids")
  # A control the program refers to has an idName ("NewPin": dialog::kIdNewPin, IDC_NEW_PIN)
  # and an id of its own; every other control is a static with id -1.
  set(macros "")
  set(constants "inline constexpr std::int32_t kIdStatic = -1;\n")
  set(seen_ids "")
  string(JSON count LENGTH "${json}" controls)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    json_get(control_id controls ${i} id)
    json_get(control_name controls ${i} name)
    string(JSON id_name ERROR_VARIABLE none GET "${json}" controls ${i} idName)
    if(none)
      if(NOT control_id EQUAL -1)
        message(FATAL_ERROR "${input_name}: control ${control_name}: id ${control_id} "
                            "without an idName")
      endif()
      continue()
    endif()
    if(NOT id_name MATCHES "^[A-Z][A-Za-z0-9]*$" OR control_id LESS 1 OR control_id GREATER 65535)
      message(FATAL_ERROR "${input_name}: control ${control_name}: idName '${id_name}' or id "
                          "${control_id} (a name in CamelCase, an id from 1 to 65535)")
    endif()
    list(FIND seen_ids ${control_id} taken)
    if(NOT taken EQUAL -1)
      message(FATAL_ERROR "${input_name}: control ${control_name}: id ${control_id} is taken")
    endif()
    list(APPEND seen_ids ${control_id})
    string(REGEX REPLACE "([a-z0-9])([A-Z])" "\\1_\\2" macro_name "${id_name}")
    string(TOUPPER "${macro_name}" macro_name)
    string(APPEND macros "#define IDC_${macro_name} ${control_id}\n")
    string(APPEND constants
      "inline constexpr std::int32_t kId${id_name} = ${control_id};  // ${control_name}\n")
  endforeach()
  string(APPEND content
    "// The ids of the main dialog's controls: IDC_* for the resource script, dialog::kId* for\n"
    "// the code.\n"
    "#pragma once\n\n"
    "${macros}\n"
    "#ifndef IDC_STATIC\n#define IDC_STATIC (-1)\n#endif\n\n"
    "// The resource compiler (windres defines RC_INVOKED) reads the macros only.\n"
    "#ifndef RC_INVOKED\n"
    "#include <cstdint>\n\n"
    "namespace dialog {\n${constants}}  // namespace dialog\n"
    "#endif\n")

else()
  message(FATAL_ERROR "ResourceTables.cmake: unknown TABLE '${TABLE}'")
endif()

file(WRITE ${OUTPUT} "${content}")
