# ccache, when installed, for every compile.
#
# - The test programs use a precompiled header (tests/support/test-headers): ccache caches such
#   compiles only when told that the header's definitions and time macros may be ignored, and
#   that a header made moments ago (the .gch) may be trusted by its contents.
# - Depend mode: ccache takes the included files from the compiler's own dependency file (Ninja
#   has it write one, -MD) instead of running the preprocessor first. A miss then costs the
#   compile alone; with the preprocessor run, a build into an empty cache (a fresh machine)
#   took a fifth more processor time than one without ccache. Hits are looked up as before, by
#   the source, its includes and the command line.
# - The settings reach ccache through env, which starts in a fraction of the time cmake -E env
#   takes, once for each compile.
find_program(CCACHE_PROGRAM ccache)
find_program(OSKERIN_ENV_PROGRAM env)
if(CCACHE_PROGRAM AND OSKERIN_ENV_PROGRAM AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  set(launcher ${OSKERIN_ENV_PROGRAM}
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_DEPEND=1
      ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
endif()
