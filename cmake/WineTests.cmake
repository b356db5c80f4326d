# Windows builds made on Linux run their tests under Wine: CTest starts every test program through
# a small wrapper (the cross-compiling emulator) that finds the DLLs. Included before any target.
if(NOT (WIN32 AND CMAKE_CROSSCOMPILING) OR CMAKE_CROSSCOMPILING_EMULATOR)
  return()
endif()
# Debian keeps wine64 itself out of PATH.
find_program(ZAZ_WINE NAMES wine64 wine PATHS /usr/lib/wine)
if(NOT ZAZ_WINE)
  message(STATUS "No Wine found: the Windows tests can be built but not run here")
  return()
endif()

get_target_property(zaz_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
cmake_path(GET zaz_qtcore_dll PARENT_PATH zaz_qt_bin)
include(${CMAKE_CURRENT_LIST_DIR}/MingwRuntime.cmake)
zaz_mingw_runtime_dlls(zaz_runtime_dlls)
list(TRANSFORM zaz_runtime_dlls REPLACE "/[^/]+$" "" OUTPUT_VARIABLE zaz_runtime_dirs)
list(REMOVE_DUPLICATES zaz_runtime_dirs)
# A Windows search path: the Unix root is drive Z:.
set(ZAZ_WINEPATH "")
foreach(dir ${zaz_qt_bin} ${zaz_runtime_dirs})
  string(REPLACE "/" "\\" dir "Z:${dir}")
  string(APPEND ZAZ_WINEPATH "${dir};")
endforeach()
set(ZAZ_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
