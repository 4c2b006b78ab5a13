# Cross-compiles the programs for 64-bit Windows with Debian's mingw-w64 (the posix thread model,
# which has std::thread), and runs what it builds for the tests under wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# scripts/windows.sh installs the toolchain and builds with this file.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingwprefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingwprefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingwprefix}-g++-posix)
set(CMAKE_RC_COMPILER ${mingwprefix}-windres)

# Libraries and headers of the target only; the build's own programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingwprefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives, never import libraries: the programs need no DLL that Windows lacks.
set(ZLIB_LIBRARY ${CMAKE_FIND_ROOT_PATH}/lib/libz.a CACHE FILEPATH "zlib, static")

# Static programs: the C++ runtime, winpthreads and zlib linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# The tests run under wine (the 64-bit loader alone: wine64 without its recommends has no
# "wine" launcher).
find_program(PCKEXTRACT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(PCKEXTRACT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PCKEXTRACT_WINE})
endif()
