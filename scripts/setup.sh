# Sourced by the other scripts: installs what the build needs when it is
# missing, then configures and builds into build/ (quick when up to date).

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VELLUMSYNC_BUILD:-$repo/build}

source "$repo/scripts/common.sh"
install_missing "${build_packages[@]}"

if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build"
