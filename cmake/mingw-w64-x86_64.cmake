# Cross-builds the Windows programs (x86-64) on Debian with mingw-w64. The
# -posix compilers give std::thread and std::mutex. Programs link
# statically (libstdc++, libgcc, winpthread): one .exe each, no DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_korvex_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_korvex_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_korvex_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_korvex_mingw}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${_korvex_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# No link time in the PE header: two builds of the same sources give the
# same bytes.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++ -Wl,--no-insert-timestamp")
# Release programs ship without their symbol tables.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")

# Tests and other build-time runs of the .exe files go through Wine.
find_program(KORVEX_WINE wine)
if(KORVEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVEX_WINE})
endif()
