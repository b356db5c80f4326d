# The NSIS installer of the wizard: the program, its Qt DLLs and plugins, the MinGW runtime; a
# Start-menu entry and an uninstaller; the installer speaks Turkish.

install(TARGETS zazirod RUNTIME DESTINATION . COMPONENT wizard)

# Qt's libraries next to the program, its plugins in the folders Qt looks for beside it.
foreach(lib Core Gui Widgets Network)
  install(FILES $<TARGET_FILE:Qt6::${lib}> DESTINATION . COMPONENT wizard)
endforeach()
install(FILES $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin> DESTINATION platforms COMPONENT wizard)
# The TLS link through Windows' own Schannel: Qt's backend plugin, no OpenSSL.
if(ZAZ_SERVER_TLS)
  if(NOT TARGET Qt6::QSchannelBackendPlugin)
    message(FATAL_ERROR "ZAZ_SERVER_TLS needs Qt built with Schannel (scripts/build-qt-windows.sh)")
  endif()
  install(FILES $<TARGET_FILE:Qt6::QSchannelBackendPlugin> DESTINATION tls COMPONENT wizard)
endif()
if(TARGET Qt6::QWindowsVistaStylePlugin)
  install(FILES $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> DESTINATION styles COMPONENT wizard)
endif()

# The compiler's runtime.
include(${CMAKE_CURRENT_LIST_DIR}/MingwRuntime.cmake)
zaz_mingw_runtime_dlls(zaz_runtime_dlls)
foreach(path ${zaz_runtime_dlls})
  cmake_path(GET path FILENAME dll)
  install(FILES ${path} DESTINATION . COMPONENT wizard)
  # Debian ships them with their debugging symbols: a third of the installer's size.
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dll}\" COMMAND_ERROR_IS_FATAL ANY)"
          COMPONENT wizard)
endforeach()

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Süslü Nick Alma")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Süslü Nick Alma")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "ZazIrod SusluNick")
set(CPACK_NSIS_PACKAGE_NAME "Süslü Nick Alma")
set(CPACK_NSIS_DISPLAY_NAME "Süslü Nick Alma")
set(CPACK_NSIS_INSTALLED_ICON_NAME zazirod.exe)
set(CPACK_NSIS_URL_INFO_ABOUT "${CPACK_PACKAGE_HOMEPAGE_URL}")
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_UNINSTALL_NAME "Kaldir")
set(CPACK_NSIS_COMPRESSOR "/SOLID lzma")
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
# The Start-menu entry: program file name, then the entry's text.
set(CPACK_PACKAGE_EXECUTABLES zazirod "Süslü Nick Alma")
set(CPACK_MONOLITHIC_INSTALL ON)

# CMake's own installer script, made Turkish-only and a 64-bit Unicode installer (it runs where the
# program runs, under wine64 too); CPack takes the template from the
# module path before its own.
set(zaz_nsis_dir ${CMAKE_BINARY_DIR}/packaging/nsis)
file(READ ${CMAKE_ROOT}/Modules/Internal/CPack/NSIS.template.in zaz_nsis)
string(FIND "${zaz_nsis}" ";Languages" zaz_lang_begin)
string(FIND "${zaz_nsis}" ";Reserve Files" zaz_lang_end)
if(zaz_lang_begin LESS 0 OR zaz_lang_end LESS zaz_lang_begin)
  message(FATAL_ERROR "CMake's NSIS template has no language block to replace")
endif()
string(SUBSTRING "${zaz_nsis}" 0 ${zaz_lang_begin} zaz_head)
string(SUBSTRING "${zaz_nsis}" ${zaz_lang_end} -1 zaz_tail)
string(REPLACE "Uninstall.lnk" "Kaldır.lnk" zaz_head "${zaz_head}")
# After the template's first comment line (the file starts with a byte-order mark).
string(REPLACE "; You must define these values" "Target amd64-unicode\n; You must define these values"
       zaz_head "${zaz_head}")
string(REPLACE "Uninstall.lnk" "Kaldır.lnk" zaz_tail "${zaz_tail}")
file(WRITE ${zaz_nsis_dir}/NSIS.template.in
     "${zaz_head};Languages\n\n  !insertmacro MUI_LANGUAGE \"Turkish\"\n\n;--------------------------------\n${zaz_tail}")
list(PREPEND CMAKE_MODULE_PATH ${zaz_nsis_dir})
