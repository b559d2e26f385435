# Warnings for our own targets (not for third-party code built alongside).
function(oskerin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(OSKERIN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
option(OSKERIN_WERROR "Treat warnings as errors" ON)
