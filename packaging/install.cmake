# SPDX-License-Identifier: GPL-3.0-or-later
# Install rules shared by the programs' CMakeLists.txt: manual pages that carry
# the version, and files that name the installed programs by their full path.

find_program(VELLUMSYNC_GZIP gzip)
# Every manual page, ready to install: built with everything, or alone for a package.
add_custom_target(manpages ALL)

# Installs the manual page made of the template SOURCE (a .1.in file) into
# man1 with @VELLUMSYNC_VERSION@ replaced, compressed as Debian keeps manual
# pages when gzip is there.
function(vellumsync_install_manpage source)
    get_filename_component(name ${source} NAME)
    string(REGEX REPLACE "\\.in$" "" name ${name})
    set(page ${PROJECT_BINARY_DIR}/man/${name})
    configure_file(${source} ${page} @ONLY)
    if(VELLUMSYNC_GZIP)
        # -n: no name or time stamp inside, so that two builds of a page are alike.
        add_custom_command(OUTPUT ${page}.gz
                           COMMAND ${VELLUMSYNC_GZIP} -9 -n -k -f ${page}
                           DEPENDS ${page} VERBATIM)
        add_custom_target(manpage_${name} DEPENDS ${page}.gz)
        add_dependencies(manpages manpage_${name})
        set(page ${page}.gz)
    endif()
    install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# Installs SOURCE under its own name with @VELLUMSYNC_BINDIR@ replaced by the
# full path of the programs' folder, worked out when installing, so that
# "cmake --install --prefix" and the packages each get their own. DESTINATION
# is a folder below the prefix, or USER_UNIT for the folder systemctl --user
# reads for that prefix (see installtime.cmake).
function(vellumsync_install_with_paths source destination)
    get_filename_component(name ${source} NAME)
    get_filename_component(source ${source} ABSOLUTE)
    install(CODE "
        include(\"${PROJECT_SOURCE_DIR}/packaging/installtime.cmake\")
        vellumsync_install_configured(\"${source}\" \"${PROJECT_BINARY_DIR}/installing/${name}\"
                                      \"${destination}\" \"${CMAKE_INSTALL_BINDIR}\" \"${VELLUMSYNC_USER_UNIT_DIR}\")
    ")
endfunction()

set(VELLUMSYNC_USER_UNIT_DIR "" CACHE STRING
    "Folder for the systemd user unit, absolute or below the prefix; empty: the one systemctl --user reads for the prefix")
