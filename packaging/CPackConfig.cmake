# The Debian package (cpack -G DEB). Build it with packaging/build-deb.sh,
# which configures the udev folder a package needs; the rest goes under
# /usr whatever the build's install prefix.
set(CPACK_PACKAGE_NAME korvex-update)
set(CPACK_PACKAGE_VENDOR "Korvex Update developers")
set(CPACK_PACKAGE_CONTACT "Korvex Update developers <packaging@korvex.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Firmware updater for Korvex USB game controllers")
set(CPACK_PACKAGE_DESCRIPTION
    "Writes a firmware image (.dat) into a Korvex game controller connected by
USB. It comes as a small dialog (korvex-update), a command-line tool
(korvex-update-cli) and, for a service bench, a window that updates every
controller plugged in, many at once (korvex-update-station); all can run
against a built-in emulated controller (--simulate). A udev rule lets the
logged-in user open the controller.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders the package makes (/usr/share/...) are 0755 whatever the
# builder's umask: dpkg creates them so on the user's system.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
  # The architecture the programs were built for, not this machine's.
  execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
                  OUTPUT_VARIABLE CPACK_DEBIAN_PACKAGE_ARCHITECTURE
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
# Not free software (see packaging/copyright): Debian files such packages
# under the non-free area.
set(CPACK_DEBIAN_PACKAGE_SECTION non-free/utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries come from dpkg-shlibdeps; what is loaded at run time without
# being linked (the display plugin, the CJK font, Qt's Chinese texts) is
# named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, fonts-wqy-microhei, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "udev")

if(IS_ABSOLUTE "${KORVEX_UDEV_RULES_DIR}" AND NOT KORVEX_UDEV_RULES_DIR MATCHES "^/usr/lib/udev")
  message(STATUS "udev rule goes to ${KORVEX_UDEV_RULES_DIR}; for the .deb configure "
                 "with -DKORVEX_UDEV_RULES_DIR=/usr/lib/udev/rules.d (packaging/build-deb.sh does)")
endif()

include(CPack)
