# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the set-up commands: installs what the build needs when it is
# missing and configures build/ once. The caller builds what it runs; every
# program of the build lands in build/bin/.

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELLUMSYNC_BUILD:-$repo/build}
bin=$build/bin

source "$repo/scripts/common.sh"
install_missing "${build_packages[@]}"

if [ ! -f "$build/build.ninja" ]; then
    # CI sets VELLUMSYNC_WERROR=1: a warning fails its build.
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELLUMSYNC_WERROR="${VELLUMSYNC_WERROR:-OFF}" >/dev/null
fi
