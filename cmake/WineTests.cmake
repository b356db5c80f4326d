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
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE zaz_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libwinpthread-1.dll
                OUTPUT_VARIABLE zaz_pthread OUTPUT_STRIP_TRAILING_WHITESPACE)
cmake_path(GET zaz_runtime PARENT_PATH zaz_runtime_dir)
cmake_path(GET zaz_pthread PARENT_PATH zaz_pthread_dir)
# A Windows search path: the Unix root is drive Z:.
set(ZAZ_WINEPATH "")
foreach(dir ${zaz_qt_bin} ${zaz_runtime_dir} ${zaz_pthread_dir})
  string(REPLACE "/" "\\" dir "Z:${dir}")
  string(APPEND ZAZ_WINEPATH "${dir};")
endforeach()
set(ZAZ_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
configure_file(${CMAKE_CURRENT_LIST_DIR}/wine-run.sh.in ${CMAKE_BINARY_DIR}/wine-run.sh @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run.sh)
