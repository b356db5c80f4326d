# Installation and packages: a Debian package of the wizard (and of the server, when it is part of
# the build) on Linux, an NSIS installer of the wizard on Windows.

set(CPACK_PACKAGE_NAME zazirod)
set(CPACK_PACKAGE_VENDOR "ZazIrod")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "ZazIrod <gelistirme@zazirod.net>")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://www.zazirod.net/")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(zaz_pkg ${CMAKE_CURRENT_SOURCE_DIR}/packaging)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/WindowsInstaller.cmake)
else()
  include(${CMAKE_CURRENT_LIST_DIR}/DebianPackages.cmake)
endif()

include(CPack)
