# Cross build for 64-bit Windows with MinGW-w64 (Debian: g++-mingw-w64-x86-64-posix), tests run
# under Wine:
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64.cmake
# The posix-thread compiler is the one with std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSKERIN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSKERIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSKERIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OSKERIN_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OSKERIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest runs the test programs through Wine.
find_program(OSKERIN_WINE wine)
if(OSKERIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OSKERIN_WINE})
endif()

# The compiler's own runtime (libstdc++, libgcc, winpthread) goes into each program, so the
# programs and card modules run without MinGW DLLs beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
