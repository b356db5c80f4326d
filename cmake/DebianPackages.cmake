# Debian packages through CPack: one per component, dependencies from dpkg-shlibdeps.
include(GNUInstallDirs)

set(zaz_gen ${CMAKE_BINARY_DIR}/packaging)

# The changelog's newest entry is the version project() sets: the version lives there alone.
file(STRINGS ${zaz_pkg}/changelog zaz_changelog_top LIMIT_COUNT 1)
if(NOT zaz_changelog_top MATCHES "^zazirod \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog has no entry for version ${PROJECT_VERSION} at its top")
endif()

# The packages' version grows with every build (the time it was configured, then its commit),
# so that one build's packages upgrade the last's; the programs still say PROJECT_VERSION.
# scripts/package-debian.sh passes it; a bare configure makes its own.
if(NOT ZAZ_PACKAGE_VERSION)
  string(TIMESTAMP zaz_built "%Y%m%d%H%M%S" UTC)
  execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} rev-parse --short=10 HEAD OUTPUT_VARIABLE zaz_commit
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(NOT zaz_commit MATCHES "^[0-9a-f]+$")
    set(zaz_commit unknown)
  endif()
  set(ZAZ_PACKAGE_VERSION "${PROJECT_VERSION}+${zaz_built}.${zaz_commit}")
endif()
if(NOT ZAZ_PACKAGE_VERSION MATCHES "^${PROJECT_VERSION}\\+[0-9]+\\.[0-9a-z]+$")
  message(FATAL_ERROR "ZAZ_PACKAGE_VERSION ${ZAZ_PACKAGE_VERSION} is not ${PROJECT_VERSION}+DATE.COMMIT")
endif()
set(CPACK_DEBIAN_PACKAGE_VERSION ${ZAZ_PACKAGE_VERSION})

# Documentation every Debian package carries: copyright and a compressed changelog.
function(zaz_install_debian_docs component package)
  file(MAKE_DIRECTORY ${zaz_gen}/${package})
  # -n: no name or time stamp inside, so the package is the same on every build.
  execute_process(COMMAND gzip -9nc ${zaz_pkg}/changelog OUTPUT_FILE ${zaz_gen}/${package}/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${zaz_pkg}/linux/copyright ${zaz_gen}/${package}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endfunction()

# The wizard.
set(zaz_app_id ${ZAZ_DESKTOP_ID})
install(TARGETS zazirod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT wizard)
configure_file(${zaz_pkg}/linux/${zaz_app_id}.desktop.in ${zaz_gen}/${zaz_app_id}.desktop @ONLY)
install(FILES ${zaz_gen}/${zaz_app_id}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT wizard)
install(FILES ${zaz_pkg}/linux/${zaz_app_id}.svg DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        COMPONENT wizard)
configure_file(${zaz_pkg}/linux/${zaz_app_id}.metainfo.xml ${zaz_gen}/${zaz_app_id}.metainfo.xml @ONLY)
install(FILES ${zaz_gen}/${zaz_app_id}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT wizard)
file(MAKE_DIRECTORY ${zaz_gen})
execute_process(COMMAND gzip -9nc ${zaz_pkg}/linux/zazirod.1 OUTPUT_FILE ${zaz_gen}/zazirod.1.gz
                COMMAND_ERROR_IS_FATAL ANY)
install(FILES ${zaz_gen}/zazirod.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT wizard)
zaz_install_debian_docs(wizard zazirod)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL wizard)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SOURCE zazirod)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_WIZARD_PACKAGE_NAME zazirod)
set(CPACK_DEBIAN_WIZARD_PACKAGE_SECTION net)
# The platform plugin for X11 and Wayland sits in a package of its own that no library pulls in.
set(CPACK_DEBIAN_WIZARD_PACKAGE_DEPENDS "qt6-qpa-plugins")
# First line: the summary.
set(CPACK_DEBIAN_WIZARD_DESCRIPTION
    "decorated-nick wizard of the chat and game site\n\
Turkish-language wizard with which a member of the chat and game site composes\n\
a decorated nick from the special characters of the Turkish code page, applies\n\
for it at the site's registration server with a security code, confirms the\n\
application with the mailed code, and moves game points onto a bought nick.")

# The registration server, when this tree has it: a system user, a hardened unit, the store
# in the unit's state directory, the configuration file and the manual page written from the
# option table.
if(TARGET zazirod-server)
  set(zaz_server_conf ${zaz_gen}/zazirod-server.conf)
  set(zaz_server_man ${zaz_gen}/zazirod-server.8.gz)
  add_custom_command(OUTPUT ${zaz_server_conf}
    COMMAND zazirod-server-docs conf ${zaz_server_conf} /var/lib/zazirod-server/zazirod.sqlite
    DEPENDS zazirod-server-docs VERBATIM)
  add_custom_command(OUTPUT ${zaz_server_man}
    COMMAND zazirod-server-docs man ${zaz_pkg}/server/zazirod-server.8.in ${zaz_gen}/zazirod-server.8
    COMMAND gzip -9nf ${zaz_gen}/zazirod-server.8
    DEPENDS zazirod-server-docs ${zaz_pkg}/server/zazirod-server.8.in VERBATIM)
  add_custom_target(zaz_server_docs ALL DEPENDS ${zaz_server_conf} ${zaz_server_man})

  install(TARGETS zazirod-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
  install(FILES ${zaz_server_conf} DESTINATION /etc/zazirod-server COMPONENT server)
  install(FILES ${zaz_server_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT server)
  # Debian 12 keeps units under /lib; the absolute path holds whatever the install prefix.
  install(FILES ${zaz_pkg}/server/zazirod-server.service DESTINATION /lib/systemd/system COMPONENT server)
  # A site file for nginx before the HTTP listener, to be copied and edited.
  install(FILES ${zaz_pkg}/server/nginx-site.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zazirod-server/examples
          RENAME nginx-zazirod-server.conf COMPONENT server)
  # The stream block for the wizard's TLS port, with the PROXY protocol towards the server.
  install(FILES ${zaz_pkg}/server/nginx-stream.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zazirod-server/examples
          RENAME nginx-zazirod-stream.conf COMPONENT server)
  # Alert rules for Prometheus and a Grafana dashboard of the server's /metrics.
  install(FILES ${zaz_pkg}/server/prometheus-rules.yml DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zazirod-server/examples
          RENAME prometheus-zazirod-rules.yml COMPONENT server)
  install(FILES ${zaz_pkg}/server/grafana-dashboard.json DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zazirod-server/examples
          RENAME grafana-zazirod-dashboard.json COMPONENT server)
  install(FILES ${zaz_pkg}/server/zazirod-server.sysusers DESTINATION lib/sysusers.d
          RENAME zazirod-server.conf COMPONENT server)
  zaz_install_debian_docs(server zazirod-server)
  list(APPEND CPACK_COMPONENTS_ALL server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_NAME zazirod-server)
  set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
  # Qt SQL's drivers are plugins no library pulls in: SQLite is the default store.
  set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS
      "systemd, init-system-helpers (>= 1.54~), libqt6sql6-sqlite, debconf (>= 0.5) | debconf-2.0")
  set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "libqt6sql6-psql")
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
      ${zaz_pkg}/server/postinst ${zaz_pkg}/server/prerm ${zaz_pkg}/server/postrm ${zaz_pkg}/server/config
      ${zaz_pkg}/server/templates ${zaz_pkg}/server/conffiles)
  set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  set(CPACK_DEBIAN_SERVER_DESCRIPTION
      "registration server of the decorated-nick wizard\n\
Answers the wizard's registration, confirmation and points-transfer requests\n\
over TCP (port 6990) and keeps applications and members in its store under\n\
/var/lib/zazirod-server (or in a PostgreSQL database). Runs as a system\n\
service under its own user; /etc/zazirod-server/zazirod-server.conf holds its\n\
options for the service and the operator commands alike.")
endif()
