# Cross-build for Windows (i686) with Debian's MinGW-w64, the win32 thread
# model (packages g++-mingw-w64-i686-win32):
#   cmake -S . -B build/windows-i686 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-i686.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(PICT_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${PICT_MINGW_TRIPLE}-gcc-win32)
set(CMAKE_CXX_COMPILER ${PICT_MINGW_TRIPLE}-g++-win32)
set(CMAKE_RC_COMPILER ${PICT_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL ${PICT_MINGW_TRIPLE}-dlltool)

# Libraries and headers from the MinGW sysroot only; programs from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${PICT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
