# Authenticode signatures on the Windows binaries (Oskerin.exe, oskerin-diagnose.exe) and the
# installer, made by osslsigncode (packaging/windows/sign-file.sh) when a code-signing key is
# given; without one the build stays unsigned and says so.
#
#   OSKERIN_SIGN_PKCS12          a PKCS#12 file with the key and its certificate chain
#   OSKERIN_SIGN_PKCS11_URI      or a PKCS#11 URI of the key in a token, with
#   OSKERIN_SIGN_PKCS11_MODULE     the token's PKCS#11 module and
#   OSKERIN_SIGN_CERTIFICATE       the certificate chain (PEM)
#   OSKERIN_SIGN_PASSWORD_FILE   a file holding the PKCS#12 password or the token's PIN (the
#                                secret itself is never a cache value)
#   OSKERIN_SIGN_TIMESTAMP_URL   an RFC 3161 time stamp server (optional)
#
# The signing time is the build's (SOURCE_DATE_EPOCH, cmake/Reproducible.cmake) when it has
# one, so that a signed build can be reproduced with the same key and no time stamp server.
set(OSKERIN_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file with the code-signing key and certificate")
set(OSKERIN_SIGN_PKCS11_URI "" CACHE STRING "PKCS#11 URI of the code-signing key")
set(OSKERIN_SIGN_PKCS11_MODULE "" CACHE FILEPATH "PKCS#11 module of the token with the code-signing key")
set(OSKERIN_SIGN_CERTIFICATE "" CACHE FILEPATH "certificate chain (PEM) of the PKCS#11 code-signing key")
set(OSKERIN_SIGN_PASSWORD_FILE "" CACHE FILEPATH "file with the PKCS#12 password or the token's PIN")
set(OSKERIN_SIGN_TIMESTAMP_URL "" CACHE STRING "RFC 3161 time stamp server for the signatures")

set(OSKERIN_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/windows/sign-file.sh)
set(OSKERIN_SIGN_ARGUMENTS "")
if(OSKERIN_SIGN_PKCS12 AND OSKERIN_SIGN_PKCS11_URI)
  message(FATAL_ERROR "Give OSKERIN_SIGN_PKCS12 or OSKERIN_SIGN_PKCS11_URI, not both")
elseif(OSKERIN_SIGN_PKCS12 OR OSKERIN_SIGN_PKCS11_URI)
  find_program(OSKERIN_OSSLSIGNCODE osslsigncode)
  if(NOT OSKERIN_OSSLSIGNCODE)
    message(FATAL_ERROR "Signing needs osslsigncode (Debian package osslsigncode)")
  endif()
  if(OSKERIN_SIGN_PKCS12)
    set(OSKERIN_SIGN_ARGUMENTS --pkcs12 ${OSKERIN_SIGN_PKCS12})
    set(what "the key in ${OSKERIN_SIGN_PKCS12}")
  else()
    if(NOT OSKERIN_SIGN_PKCS11_MODULE OR NOT OSKERIN_SIGN_CERTIFICATE)
      message(FATAL_ERROR "OSKERIN_SIGN_PKCS11_URI needs OSKERIN_SIGN_PKCS11_MODULE and "
                          "OSKERIN_SIGN_CERTIFICATE")
    endif()
    set(OSKERIN_SIGN_ARGUMENTS --pkcs11 ${OSKERIN_SIGN_PKCS11_URI}
        --certificate ${OSKERIN_SIGN_CERTIFICATE} --module ${OSKERIN_SIGN_PKCS11_MODULE})
    set(what "the token key ${OSKERIN_SIGN_PKCS11_URI}")
  endif()
  if(OSKERIN_SIGN_PASSWORD_FILE)
    list(APPEND OSKERIN_SIGN_ARGUMENTS --password-file ${OSKERIN_SIGN_PASSWORD_FILE})
  endif()
  if(OSKERIN_SIGN_TIMESTAMP_URL)
    list(APPEND OSKERIN_SIGN_ARGUMENTS --timestamp ${OSKERIN_SIGN_TIMESTAMP_URL})
  endif()
  if(OSKERIN_SOURCE_DATE_EPOCH)
    list(APPEND OSKERIN_SIGN_ARGUMENTS --time ${OSKERIN_SOURCE_DATE_EPOCH})
  endif()
  message(STATUS "Windows binaries and installer: signed (Authenticode, SHA-256) with ${what}")
else()
  message(STATUS "Windows binaries and installer: unsigned (set OSKERIN_SIGN_PKCS12 or "
                 "OSKERIN_SIGN_PKCS11_URI to sign them)")
endif()

# oskerin_sign_target(TARGET): signs the target's file after each link, when signing.
function(oskerin_sign_target target)
  if(OSKERIN_SIGN_ARGUMENTS)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND sh ${OSKERIN_SIGN_SCRIPT} ${OSKERIN_SIGN_ARGUMENTS} $<TARGET_FILE:${target}>
      COMMENT "Signing $<TARGET_FILE_NAME:${target}>"
      VERBATIM)
  endif()
endfunction()

# oskerin_sign_command(VARIABLE FILE): in VARIABLE, the COMMAND arguments of a custom command
# that sign FILE in place; empty when not signing.
function(oskerin_sign_command variable file)
  if(OSKERIN_SIGN_ARGUMENTS)
    set(${variable} COMMAND sh ${OSKERIN_SIGN_SCRIPT} ${OSKERIN_SIGN_ARGUMENTS} ${file}
        PARENT_SCOPE)
  else()
    set(${variable} "" PARENT_SCOPE)
  endif()
endfunction()
