# SPDX-License-Identifier: GPL-3.0-or-later
# Run by "cmake --install" and cpack, with CMAKE_INSTALL_PREFIX the prefix
# installed to (and DESTDIR, for a package, the folder it is staged in).

# The folder of user units that systemctl --user reads for PREFIX: lib/systemd/user
# of /usr and /usr/local; below another prefix share/systemd/user, which is read
# for the user's own ~/.local (XDG_DATA_HOME).
function(vellumsync_user_unit_dir prefix chosen out)
    if(NOT chosen STREQUAL "")
        set(${out} ${chosen} PARENT_SCOPE)
        return()
    endif()
    cmake_path(SET prefix NORMALIZE "${prefix}/")
    if(prefix STREQUAL "/usr/" OR prefix STREQUAL "/usr/local/")
        set(${out} lib/systemd/user PARENT_SCOPE)
        return()
    endif()
    set(${out} share/systemd/user PARENT_SCOPE)

    set(datahome "$ENV{XDG_DATA_HOME}")
    if(datahome STREQUAL "")
        set(datahome "$ENV{HOME}/.local/share")
    endif()
    cmake_path(SET datahome NORMALIZE "${datahome}/")
    if(NOT "${prefix}share/" STREQUAL datahome)
        message(NOTICE "systemctl --user does not read units from ${prefix}share/systemd/user; "
                       "to use the watch service: systemctl --user link ${prefix}share/systemd/user/vellumsync-watch.service")
    endif()
endfunction()

# Configures SOURCE into STAGED with @VELLUMSYNC_BINDIR@ set to the installed
# programs' folder and installs it into DESTINATION (below the prefix, or
# USER_UNIT); BINDIR is the programs' folder as configured, below the prefix or absolute.
function(vellumsync_install_configured source staged destination bindir chosenunitdir)
    if(IS_ABSOLUTE "${bindir}")
        set(VELLUMSYNC_BINDIR "${bindir}")
    else()
        set(VELLUMSYNC_BINDIR "${CMAKE_INSTALL_PREFIX}/${bindir}")
    endif()
    cmake_path(NORMAL_PATH VELLUMSYNC_BINDIR)
    # Desktop entries and systemd units would need quoting, and systemd expands "%" and "$".
    if(VELLUMSYNC_BINDIR MATCHES "[] \t\"'\\$%[]")
        message(FATAL_ERROR "${VELLUMSYNC_BINDIR} cannot be named in a desktop entry or a systemd unit: "
                            "install to a prefix without blanks, quotes, backslashes, \"$\" or \"%\".")
    endif()
    if(destination STREQUAL "USER_UNIT")
        vellumsync_user_unit_dir("${CMAKE_INSTALL_PREFIX}" "${chosenunitdir}" destination)
    endif()
    if(NOT IS_ABSOLUTE "${destination}")
        set(destination "${CMAKE_INSTALL_PREFIX}/${destination}")
    endif()
    configure_file("${source}" "${staged}" @ONLY)
    file(INSTALL DESTINATION "${destination}" TYPE FILE FILES "${staged}")
    # So that install_manifest.txt lists it too.
    set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()
