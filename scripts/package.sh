#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages into build/ (as root, like the set-up commands):
#   vellumsync_<version>_<arch>.deb         the window, the command line and all that goes with them
#   vellumsync-device_<version>_<arch>.deb  the device simulator, in /usr/libexec/vellumsync/
# Install the first with: apt install ./build/vellumsync_*.deb
set -euo pipefail
source "$(dirname "$0")/setup.sh"
# dpkg-shlibdeps works out the dependencies; cpack finds the programs with file.
install_missing dpkg-dev file

cmake --build "$build" --target vellumsync vellumsync-cli vellumsync-device manpages
cd "$build"
rm -f vellumsync_*.deb vellumsync-device_*.deb
cpack -G DEB
