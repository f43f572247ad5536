# The Debian package (./dev package): what goes into it besides the install
# rules of each folder, and how CPack's DEB generator builds it. The package
# must come from a tree configured with CMAKE_INSTALL_PREFIX=/usr, since the
# programs look for corva-probe where that prefix puts it (CORVA_LIBEXECDIR);
# packaging/cpack_checks.cmake refuses any other.

# The version lives in one place, the first line of the changelog:
# "corva (0.1.0) unstable; urgency=medium".
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog corva_changelog_head LIMIT_COUNT 1)
if(NOT corva_changelog_head MATCHES "^corva \\(([0-9][0-9A-Za-z.+~]*)\\) ")
  message(FATAL_ERROR "packaging/changelog: first line is not \"corva (VERSION) ...\": ${corva_changelog_head}")
endif()
set(CORVA_PACKAGE_VERSION ${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog)

# Debian's per-package documents. The changelog is installed as it is and
# compressed in the staging tree (packaging/compress_docs.cmake).
install(FILES packaging/copyright packaging/changelog DESTINATION ${CMAKE_INSTALL_DOCDIR})
# Where lintian is wrong about the package, each with its reason.
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
        RENAME ${PROJECT_NAME})

# Where ./dev package leaves the .deb, for the tests that check it.
set(CORVA_PACKAGE_DIR ${PROJECT_SOURCE_DIR}/build/package CACHE PATH "Directory of the .deb the package tests check")

# What the package step builds: the installed programs only, not the tests
# (./dev package configures with CMAKE_SKIP_INSTALL_ALL_DEPENDENCY).
add_custom_target(corva_package_programs)
add_dependencies(corva_package_programs corvadump corva-probe)
if(CORVA_PROGRAMS)
  add_dependencies(corva_package_programs corvista corvalog)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${CORVA_PACKAGE_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES TRUE)
# The project's own address, for the package's Maintainer field.
set(CPACK_PACKAGE_CONTACT "Corva developers <corva@corva.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "disk temperature and SMART data tools")
# No semicolons: CMake would take them for list separators.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [=[
Corva reads SATA drives (also behind USB bridges that speak SAT) through
SMART, and NVMe drives through their health log, and shows each drive's
temperature and attributes:
 - corvadump prints one reading as a table, as JSON or as Prometheus
   metrics (with a systemd timer for node_exporter's textfile collector),
   and records every drive each minute in a history that every user can
   export (a systemd timer, enabled on install),
 - Corvista shows each drive's attributes and temperature in a window,
 - Corvalog, a tray program, logs two drives' temperatures.

The programs never hold privilege. Reading SMART data takes capabilities
that only the small helper corva-probe is given, when the package is
configured: through it, users without privilege read the drives too.]=])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# setcap, for the postinst and the prerm. deb-systemd-helper and
# deb-systemd-invoke, which enable and start the history's timer, come with
# init-system-helpers, an essential package.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libcap2-bin)
# conffiles: what the package puts in /etc (the watcher's autostart entry),
# which dpkg leaves as the administrator changed it.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/postinst ${PROJECT_SOURCE_DIR}/packaging/prerm
    ${PROJECT_SOURCE_DIR}/packaging/postrm ${PROJECT_SOURCE_DIR}/packaging/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack_checks.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/compress_docs.cmake)
include(CPack)
