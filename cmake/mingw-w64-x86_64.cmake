# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix threads).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZAZ_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ZAZ_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZAZ_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ZAZ_MINGW_PREFIX}-windres)

# Headers and libraries come from the target side only; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ZAZ_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Libraries built for Windows elsewhere (Qt) are given as prefixes and searched as they are.
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH})
