# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages. In the build folder, "cpack -G DEB" makes
#   vellumsync_<version>_<arch>.deb         the window, the command line, their manual pages,
#                                           the desktop entry, icon and AppStream metadata,
#                                           the systemd user unit, bash completion
#   vellumsync-device_<version>_<arch>.deb  the device simulator, in /usr/libexec/vellumsync/,
#                                           and the sample device in /usr/share/vellumsync-device/
# Their dependencies are worked out from the libraries the programs use (dpkg-shlibdeps).

# Who answers for the packages: their Maintainer field, the copyright file's
# Upstream-Contact and the changelog's signature. A distribution that takes
# the packages sets its own: -DVELLUMSYNC_MAINTAINER="Name <address>".
set(VELLUMSYNC_MAINTAINER "Vellumsync developers <vellumsync@users.noreply.invalid>" CACHE STRING
    "The Maintainer field of the Debian packages, as Name <address>")
execute_process(COMMAND date -R -u -d "${VELLUMSYNC_RELEASE_DATE}T12:00:00Z"
                OUTPUT_VARIABLE VELLUMSYNC_CHANGELOG_DATE OUTPUT_STRIP_TRAILING_WHITESPACE)

set(packagedocs ${PROJECT_BINARY_DIR}/packaging)
configure_file(${CMAKE_CURRENT_LIST_DIR}/copyright.in ${packagedocs}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/changelog.in ${packagedocs}/changelog @ONLY)
# Debian keeps a changelog compressed, without a name or time inside.
execute_process(COMMAND gzip -9 -n -k -f ${packagedocs}/changelog)
foreach(package vellumsync vellumsync-device)
    set(component vellumsync)
    if(package STREQUAL vellumsync-device)
        set(component device)
    endif()
    install(FILES ${packagedocs}/copyright ${packagedocs}/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vellumsync)
set(CPACK_PACKAGE_VERSION ${VELLUMSYNC_VERSION})
set(CPACK_PACKAGE_CONTACT ${VELLUMSYNC_MAINTAINER})
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Staged with DESTDIR, so that the install rules see the prefix the package
# installs to (/usr) and name the programs by their paths there.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL vellumsync device)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_VELLUMSYNC_PACKAGE_NAME vellumsync)
# The window needs a platform plugin of Qt, which no library names.
set(CPACK_DEBIAN_VELLUMSYNC_PACKAGE_DEPENDS qt6-qpa-plugins)
set(CPACK_DEBIAN_VELLUMSYNC_PACKAGE_SUGGESTS vellumsync-device)
# Without it a fresh shell completes none of the command line's options.
set(CPACK_DEBIAN_VELLUMSYNC_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_COMPONENT_VELLUMSYNC_DESCRIPTION
    "mirror the folders of an e-note device into a local folder
Vellumsync copies everything on an Asus Eee Note EA800 e-note device, reached
over its USB network link, into a folder on the computer, and keeps that copy
up to date: each run fetches the files that are new or have changed and keeps
the copies they replace. Optionally it also puts music files onto the device.

It comes as a small window, vellumsync, and as a command-line program,
vellumsync-cli, which can also wait for the device and mirror it each time it
is plugged in (a systemd user unit, vellumsync-watch.service, runs it from
login on).")

set(CPACK_DEBIAN_DEVICE_PACKAGE_NAME vellumsync-device)
set(CPACK_DEBIAN_DEVICE_PACKAGE_SECTION devel)
set(CPACK_COMPONENT_DEVICE_DESCRIPTION
    "simulator of the e-note device Vellumsync mirrors
vellumsync-device plays an Asus Eee Note EA800 e-note device on the network,
serving a folder as the device's files, so that Vellumsync can be tried and
tested without the device. It can also misbehave in many ways on purpose.

It is installed as /usr/libexec/vellumsync/vellumsync-device, outside the
search path of commands, with a sample device to serve in
/usr/share/vellumsync-device/sample-device/.")

include(CPack)
